// What a host puts around the module: the parameter object, and next entries
// that record how they were called.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/boundary.h"

namespace hostkit {

class Parameters final : public tovin::ParameterSource {
public:
    Parameters() = default;
    explicit Parameters(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    const char* GetParameter(const char* key) override {
        ++asked_;
        lastKey_ = key;
        const auto found = values_.find(key);
        return found == values_.end() ? nullptr : found->second.c_str();
    }
    void Set(const std::string& key, const std::string& value) { values_[key] = value; }
    int TimesAsked() const { return asked_; }
    const std::string& LastKey() const { return lastKey_; }

private:
    std::map<std::string, std::string> values_;
    int asked_ = 0;
    std::string lastKey_;
};

struct ConvertCall {
    void* pass1;
    tovin::ParameterSource* parameters;
    ConvertJob* job;
    void* pass4;
    void* pass5;
};

struct ConvertCoreCall {
    ConvertJob* job;
    FIBITMAP** picture;
    void* pass;
    FIBITMAP* pictureSeen;  // the handle found at *picture during the call
};

// Distinctive results that the module must hand back unchanged.
inline constexpr tovin::ChainResult kNextConvertResult = 0x5EED0000C0FFEE01;
inline constexpr tovin::ChainResult kNextConvertCoreResult = 0x5EED0000C0FFEE02;

// Recording next entries; the records are per thread.
tovin::ChainResult RecordingConvertNext(void* pass1, tovin::ParameterSource* parameters,
                                        ConvertJob* job, void* pass4, void* pass5);
tovin::ChainResult RecordingConvertCoreNext(ConvertJob* job, FIBITMAP** picture, void* pass);
std::vector<ConvertCall>& RecordedConvertCalls();
std::vector<ConvertCoreCall>& RecordedConvertCoreCalls();
void ClearRecordedCalls();

}  // namespace hostkit
