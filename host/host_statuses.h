// Statuses of the stand-in host's value services, beside the ones the module
// knows by number (platform/host.h: 0x8000200D for a number too wide for its
// field, 0x1D83A for a success with a note, and the three transcoder
// statuses). Every failure status has the top bit set; 0 is success.
#ifndef ZXHOST_HOST_STATUSES_H
#define ZXHOST_HOST_STATUSES_H

#include <cstdint>

namespace zxhost {

enum : int32_t {
    // A request the service cannot take: a null pointer, a width or length
    // out of range, an unknown mode, a handle of the wrong kind.
    hostStatusBadRequest = static_cast<int32_t>(0x80002001),
    // A text that does not read as a value of the kind asked for.
    hostStatusBadText = static_cast<int32_t>(0x80002002),
    // A value beyond what its target can hold: an integer beyond 64 bits, a
    // number beyond the double's range, a datetime outside years 1 to 9999.
    hostStatusOutOfRange = static_cast<int32_t>(0x80002003),
    // No format or informat of that name and kind.
    hostStatusUnknownFormat = static_cast<int32_t>(0x80002004),
    // An encoding number the host does not know.
    hostStatusUnknownEncoding = static_cast<int32_t>(0x80002005)
};

// The host's missing numeric value: a NaN with this bit pattern. Every NaN
// is taken as missing by the formatters.
inline constexpr uint64_t missingValueBits = 0xFFFFFE0000000000ULL;

}  // namespace zxhost

#endif
