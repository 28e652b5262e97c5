// A ConvertJob as the host lays it out, with the offsets written out here on
// their own so that tests check the module's offsets rather than reuse them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/boundary.h"

namespace hostkit {

inline constexpr size_t kJobSize = 4608;

class HostJob {
public:
    HostJob() : bytes_(kJobSize, 0) { SetFill('C', 'M'); SetFilter(4); }

    ConvertJob* get() { return reinterpret_cast<ConvertJob*>(bytes_.data()); }
    unsigned char* bytes() { return bytes_.data(); }
    const unsigned char* bytes() const { return bytes_.data(); }

    uint8_t WorkFlag() const { return bytes_[0]; }
    void* Slot(unsigned index) const {
        void* value;
        std::memcpy(&value, &bytes_[8 + 8 * index], sizeof value);
        return value;
    }
    void SetSlot(unsigned index, const void* value) {
        std::memcpy(&bytes_[8 + 8 * index], &value, sizeof value);
    }
    unsigned char* Area(unsigned index) { return &bytes_[144 + 256 * index]; }
    const unsigned char* Area(unsigned index) const { return &bytes_[144 + 256 * index]; }
    tovin::StyleRecord Record(unsigned index) const {
        tovin::StyleRecord record;
        std::memcpy(&record, Area(index), sizeof record);
        return record;
    }
    void SetStyleName(unsigned index, const char* name) {
        std::memcpy(Area(index), name, std::strlen(name) + 1);
    }

    void SetFilter(int32_t filter) { std::memcpy(&bytes_[4256], &filter, 4); }
    // Fill mode with its letters; clears the fit flag.
    void SetFill(char h, char v) {
        bytes_[4264] = 1;
        bytes_[4265] = static_cast<unsigned char>(h);
        bytes_[4266] = static_cast<unsigned char>(v);
        bytes_[4538] = 0;
    }
    // Fit mode with its letters; clears the fill flag.
    void SetFit(char h, char v) {
        bytes_[4264] = 0;
        bytes_[4538] = 1;
        bytes_[4539] = static_cast<unsigned char>(h);
        bytes_[4540] = static_cast<unsigned char>(v);
    }
    void SetFlags(uint8_t fill, uint8_t fit) {
        bytes_[4264] = fill;
        bytes_[4538] = fit;
    }
    void SetLetters(char fillH, char fillV, char fitH, char fitV) {
        bytes_[4265] = static_cast<unsigned char>(fillH);
        bytes_[4266] = static_cast<unsigned char>(fillV);
        bytes_[4539] = static_cast<unsigned char>(fitH);
        bytes_[4540] = static_cast<unsigned char>(fitV);
    }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace hostkit
