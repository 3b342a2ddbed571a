// Helpers for the tests of the stand-in host's value services: the routine
// in a slot of a GCB service vector, and buffers with guard bytes on both
// sides that tell whether a routine wrote outside what it was offered.
#ifndef ZXTEST_HOST_VALUE_SERVICES_H
#define ZXTEST_HOST_VALUE_SERVICES_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/host.h"

namespace zxtest {

// The routine in a slot of the host's GCB, as the module's stub finds it.
template <class Function>
Function routineAt(zxhost::Host& host, int vector, int slot) {
    HostOperation* operations = host.gcb()->vectors[vector];
    EXPECT_NE(operations, nullptr) << "vector " << vector;
    EXPECT_NE(operations != nullptr ? operations[slot] : nullptr, nullptr) << "vector " << vector << " slot " << slot;
    return reinterpret_cast<Function>(operations[slot]);
}

inline constexpr unsigned char guardByte = 0xA5;
inline constexpr std::size_t guardBytes = 16;

// size bytes, all guardByte at first, with guardBytes more on either side.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size) : bytes_(size + 2 * guardBytes, guardByte), size_(size) {}

    char* data() { return reinterpret_cast<char*>(bytes_.data() + guardBytes); }
    std::size_t size() const { return size_; }
    // The first count bytes offered.
    std::string text(std::size_t count) const {
        return std::string(reinterpret_cast<const char*>(bytes_.data() + guardBytes), count);
    }
    std::string text() const { return text(size_); }
    // True when no byte outside [first, size) changed: the guards, and the
    // offered bytes from first on (bytes a routine must not have written).
    bool untouchedFrom(std::size_t first) const {
        for (std::size_t index = 0; index < bytes_.size(); ++index) {
            bool offered = index >= guardBytes && index < guardBytes + first;
            if (!offered && bytes_[index] != guardByte) return false;
        }
        return true;
    }
    bool guardsIntact() const { return untouchedFrom(size_); }

private:
    std::vector<unsigned char> bytes_;
    std::size_t size_;
};

inline double missingValue() { return std::bit_cast<double>(uint64_t{0xFFFFFE0000000000ULL}); }
inline uint64_t bitsOf(double value) { return std::bit_cast<uint64_t>(value); }

// A request cleared to zero, with the task handle, as the module fills it.
inline FormatRequest clearedRequest(zxhost::Host& host) {
    FormatRequest request;
    std::memset(&request, 0, sizeof request);
    request.taskHandle = host.taskHandle();
    return request;
}

}  // namespace zxtest

#endif
