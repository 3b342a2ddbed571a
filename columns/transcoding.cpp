// Conversions between the host's current encoding and UTF-8, and the facts
// about that encoding that the bindings need.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/host.h"
#include "zxsrv.h"

namespace {

// Used when the encoding service is absent or cannot describe the encoding; no UTF-8 character is
// longer.
constexpr int32_t fallbackBytesPerCharacter = 4;

int32_t resultOf(int32_t status) {
    switch (status) {
        case 0: return 0;
        case hostTranscodeInvalidInput: return 1;
        case hostTranscodeTargetFull: return 2;
        case hostTranscodeUnmappable: return 3;
        // This also covers the -1 that runTranscoder returns when there is no locale or
        // transcoder.
        default: return 4;
    }
}

// Runs one of the locale's transcoders; produced is kept within capacity.
int32_t runTranscoder(HostTranscoder* HostLocale::*which, const char* source, int32_t sourceLength, char* target,
                      int32_t capacity, int64_t& produced) {
    // Set before the early return, so that callers can end or pad their target even when nothing
    // was converted.
    produced = 0;
    HostLocale* locale = zxsrv::host::locale();
    HostTranscoder* transcoder = locale != nullptr ? locale->*which : nullptr;
    if (transcoder == nullptr) return -1;
    int32_t flags = 1;
    int32_t status = zxsrv::host::transcode(transcoder, source, std::max(sourceLength, 0), target,
                                            std::max(capacity, 0), &produced, &flags);
    // Callers use this count as an index into the target, so it must not exceed the capacity
    // whatever the host reports.
    produced = std::clamp<int64_t>(produced, 0, std::max(capacity, 0));
    return status;
}

int32_t currentEncoding() {
    HostLocale* locale = zxsrv::host::locale();
    return locale != nullptr ? locale->encoding : encodingUtf8;
}

}  // namespace

extern "C" {

// The destination needs capacity + 1 bytes, because a full conversion puts the NUL at
// destination[capacity]. The NUL is written on failure too, after whatever was produced.
int32_t toUTF8(char* destination, int32_t capacity, const char* source, int32_t sourceLength) {
    int64_t produced = 0;
    int32_t status = runTranscoder(&HostLocale::hostToUtf8, source, sourceLength, destination, capacity, produced);
    destination[produced] = '\0';
    return resultOf(status);
}

// The result is a fixed-width field without a NUL: 4 bytes produced for a width of 10 are followed
// by 6 blanks. If nothing could be converted, the whole field is blank.
int32_t fromUTF8(char* destination, int32_t width, const char* source, int32_t sourceLength) {
    int64_t produced = 0;
    int32_t status = runTranscoder(&HostLocale::utf8ToHost, source, sourceLength, destination, width, produced);
    if (width > produced) std::memset(destination + produced, ' ', static_cast<size_t>(width - produced));
    return resultOf(status);
}

int32_t getMaxStringSize(int32_t characters) {
    int64_t bytesPerCharacter = fallbackBytesPerCharacter;
    HostEncodingService* service = zxsrv::host::encodingService();
    HostEncodingInfo info{};
    if (service != nullptr && service->encodingInfo(service, currentEncoding(), &info) == 0) {
        bytesPerCharacter = info.maxBytesPerCharacter;
    }
    // Multiplied in 64 bits and then clamped: 1000000000 characters at 4 bytes each give
    // 2147483647 instead of overflowing. A negative count stays negative, which textLength in the
    // output binding later raises to 0.
    int64_t bytes = int64_t{characters} * bytesPerCharacter;
    return static_cast<int32_t>(std::clamp<int64_t>(bytes, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Without the encoding service the encodings cannot be compared, so the answer is that conversion
// is needed.
int32_t isTranscodingNeeded(void) {
    HostEncodingService* service = zxsrv::host::encodingService();
    if (service == nullptr) return 1;
    return service->encodingDiffers(service, currentEncoding(), encodingUtf8, 0) != 0 ? 1 : 0;
}

}  // extern "C"
