// Helpers for the value conversion tests: a destination buffer pre-filled
// with a sentinel byte (so a test sees exactly which bytes a routine wrote),
// and spies that record the FormatRequest each host formatter or reader
// receives before handing it on to the host's own routine.
#ifndef ZXTEST_COLUMNS_CONVERSION_SUPPORT_H
#define ZXTEST_COLUMNS_CONVERSION_SUPPORT_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "platform/host.h"

namespace zxtest::conversion {

// A destination of width + 1 bytes followed by guard bytes, all holding the
// sentinel before the call.
class GuardedBuffer {
public:
    static constexpr char sentinel = '#';
    static constexpr std::size_t guardBytes = 8;

    explicit GuardedBuffer(int32_t width)
        : bytes_(static_cast<std::size_t>(width > 0 ? width : 0) + 1 + guardBytes, sentinel) {}

    char* data() noexcept { return bytes_.data(); }
    const std::string& bytes() const noexcept { return bytes_; }

    // What the buffer holds when exactly the given leading bytes were written.
    std::string after(std::string_view written) const {
        std::string expected(written);
        expected.resize(bytes_.size(), sentinel);
        return expected;
    }

private:
    std::string bytes_;
};

inline uint64_t bitsOf(double value) { return std::bit_cast<uint64_t>(value); }

inline constexpr uint64_t hostMissingBits = 0xFFFFFE0000000000ULL;
inline const double hostMissing = std::bit_cast<double>(hostMissingBits);

// One call that a spied formatter or reader received.
struct FormatCall {
    FormatRequest request;
    void* handle;        // the format or informat handle (null for zfmb and wzifmn)
    double sourceValue;  // the double at request.source, for the formatters
};

// Watches one FormatRequest routine of the host; Formatter says whether its
// source is a double (formatting) or a text (reading), ByHandle whether it
// takes a handle after the request.
template <int Vector, int Slot, bool Formatter, bool ByHandle>
class FormatSpy {
public:
    static void attach(zxhost::Host& host) {
        original = host.installed(Vector, Slot);
        calls.clear();
        if constexpr (ByHandle) {
            host.install(Vector, Slot, reinterpret_cast<HostOperation>(&withHandle));
        } else {
            host.install(Vector, Slot, reinterpret_cast<HostOperation>(&plain));
        }
    }

    static inline HostOperation original = nullptr;
    static inline std::vector<FormatCall> calls;

private:
    static void record(const FormatRequest* request, void* handle) {
        double value = 0;
        if (Formatter && request->source != nullptr) std::memcpy(&value, request->source, sizeof value);
        calls.push_back(FormatCall{*request, handle, value});
    }
    static int32_t plain(FormatRequest* request) {
        record(request, nullptr);
        return reinterpret_cast<FormatFunction>(original)(request);
    }
    static int32_t withHandle(FormatRequest* request, void* handle) {
        record(request, handle);
        return reinterpret_cast<FormatByHandleFunction>(original)(request, handle);
    }
};

using ZfmbSpy = FormatSpy<serviceVector, zfmbSlot, true, false>;
using XfxbpnSpy = FormatSpy<serviceVector, xfxbpnSlot, true, true>;
using WzifmnSpy = FormatSpy<systemVector, wzifmnSlot, false, false>;
using XfxbinSpy = FormatSpy<serviceVector, xfxbinSlot, false, true>;

// True when every field the caller does not fill is zero.
inline bool unusedFieldsAreZero(const FormatRequest& request) {
    for (uint8_t byte : request.reserved3c) {
        if (byte != 0) return false;
    }
    return request.decimals == 0 && request.reserved14 == 0 && request.reserved24 == 0 && request.reserved28 == 0 &&
           request.reserved38 == 0;
}

}  // namespace zxtest::conversion

#endif
