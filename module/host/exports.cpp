// The exported entries and data, and the chain rule: each conversion entry does
// its own work, then calls the next module's entry exactly once with the
// arguments it received and returns that entry's result unchanged.
#include "host/exports.h"

#include "convert/stages.h"

extern "C" {

uint32_t ModuleID = 255;
void* FreeImageAPI = nullptr;
tovin::OnConvertEntry OnConvertNext = nullptr;
tovin::OnConvertCoreEntry OnConvertCoreNext = nullptr;

tovin::ChainResult OnConvert(void* pass1, tovin::ParameterSource* parameters, ConvertJob* job,
                             void* pass4, void* pass5) {
    try {
        tovin::RecordStyle(parameters, job);
    } catch (...) {  // no exception crosses the boundary; the call still goes on
    }
    if (!OnConvertNext) return 0;
    return OnConvertNext(pass1, parameters, job, pass4, pass5);
}

tovin::ChainResult OnConvertCore(ConvertJob* job, FIBITMAP** picture, void* pass) {
    try {
        tovin::ComposePicture(job, picture);
    } catch (...) {
    }
    if (!OnConvertCoreNext) return 0;
    return OnConvertCoreNext(job, picture, pass);
}

}  // extern "C"
