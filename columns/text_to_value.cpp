// Texts returned by the service read back into host values. An empty text
// is the missing value, except for booleans, which only know "true" and
// "false". The readers themselves are in columns/text_readers.h.
#include "columns/text_readers.h"
#include "zxsrv.h"

extern "C" {

int32_t stringToIntL(double* result, const char* text, int64_t length) {
    return zxsrv::readIntegerText(result, text, length);
}

int32_t stringToInt(double* result, const char* text) {
    return zxsrv::readIntegerText(result, text, zxsrv::textLength(text));
}

int32_t stringToDoubleL(double* result, const char* text, int64_t length) {
    return zxsrv::readRealText(result, text, length);
}

int32_t stringToDouble(double* result, const char* text) {
    return zxsrv::readRealText(result, text, zxsrv::textLength(text));
}

int32_t booleanToDouble(double* result, const char* text) { return zxsrv::readBooleanText(result, text); }

int32_t stringToDate(double* result, const char* text, void* informat) {
    return zxsrv::readDateTimeText(result, text, informat);
}

}  // extern "C"
