/*
 * Next entries that record every call in thread-local lists and return fixed results, so tests can
 * check which arguments reached them and that the module passes the result back unchanged.
 */
#include "chain.h"

namespace hostkit {

std::vector<ConvertCall>& RecordedConvertCalls() {
    thread_local std::vector<ConvertCall> calls;
    return calls;
}

std::vector<ConvertCoreCall>& RecordedConvertCoreCalls() {
    thread_local std::vector<ConvertCoreCall> calls;
    return calls;
}

void ClearRecordedCalls() {
    RecordedConvertCalls().clear();
    RecordedConvertCoreCalls().clear();
}

tovin::ChainResult RecordingConvertNext(void* pass1, tovin::ParameterSource* parameters,
                                        ConvertJob* job, void* pass4, void* pass5) {
    RecordedConvertCalls().push_back({pass1, parameters, job, pass4, pass5});
    return kNextConvertResult;
}

tovin::ChainResult RecordingConvertCoreNext(ConvertJob* job, FIBITMAP** picture, void* pass) {
    // The handle is read at call time because the caller may replace *picture later; a null
    // pointer is recorded as a null handle.
    RecordedConvertCoreCalls().push_back({job, picture, pass, picture ? *picture : nullptr});
    return kNextConvertCoreResult;
}

}  // namespace hostkit
