// A password as zxrun holds it: one heap buffer, wiped (with a wipe the
// compiler cannot drop) when it grows, when it is wiped on purpose and when
// it goes; moves hand the buffer on without leaving its bytes behind. While
// zxrun holds one, the process is made non-dumpable (no core image, no
// ptrace attach by the same user, /proc/PID/mem closed to others).
#ifndef ZXRUN_SECRET_TEXT_H
#define ZXRUN_SECRET_TEXT_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace zxrun {

// Overwrites size bytes at data with zeros; not optimized away.
void wipeBytes(void* data, std::size_t size) noexcept;

class SecretText {
public:
    SecretText() = default;
    SecretText(const char* text) : SecretText(std::string_view(text)) {}  // NOLINT: literals in tests
    explicit SecretText(std::string_view text) { append(text); }
    ~SecretText() { wipe(); }
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void append(std::string_view text);
    void popBack() noexcept;
    // Zeros every byte of the buffer (its whole capacity) and empties it.
    void wipe() noexcept;

    std::string_view view() const noexcept { return {data(), size_}; }
    const char* c_str() const noexcept { return data(); }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    // The buffer and its capacity, for tests that check the wipe.
    const char* bufferForTest() const noexcept { return buffer_.get(); }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    const char* data() const noexcept { return buffer_ ? buffer_.get() : ""; }
    void release() noexcept;

    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes of buffer_, its terminating zero included
};

bool operator==(const SecretText& secret, std::string_view text) noexcept;

// Makes the process non-dumpable while it lives, and puts back the state it
// found when it goes.
class DumpingDisabled {
public:
    DumpingDisabled() noexcept;
    ~DumpingDisabled();
    DumpingDisabled(const DumpingDisabled&) = delete;
    DumpingDisabled& operator=(const DumpingDisabled&) = delete;

private:
    int previous_;
};

// Whether the process may be dumped now (prctl PR_GET_DUMPABLE).
bool processDumpable() noexcept;

}  // namespace zxrun

#endif
