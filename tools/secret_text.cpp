/*
 * Keeps a secret in a single heap buffer and overwrites that buffer before it is freed, and
 * switches the process's dumpable flag off for a scope. Growth, move assignment and destruction
 * all reach wipe(), which clears the whole capacity and not just the used bytes.
 */
#include "tools/secret_text.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstring>

namespace zxrun {

void wipeBytes(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretText::SecretText(SecretText&& other) noexcept
    : buffer_(std::move(other.buffer_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = 0;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The target's own secret is wiped before its buffer is replaced; the self-check keeps
        // that from destroying the value being moved.
        release();
        buffer_ = std::move(other.buffer_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

// A larger buffer is filled, then the old one wiped before it is freed, so
// that growing leaves no copy behind.
void SecretText::append(std::string_view text) {
    if (text.empty()) return;
    std::size_t needed = size_ + text.size() + 1;
    if (needed > capacity_) {
        // The first append gets at least 64 bytes, room for 63 characters and the zero; a 64th
        // needs 65 and doubles the buffer to 128.
        std::size_t grown = std::max<std::size_t>({needed, capacity_ * 2, 64});
        auto larger = std::make_unique<char[]>(grown);
        // release() sets size_ to zero, so the length is saved first.
        std::size_t kept = size_;
        if (kept > 0) std::memcpy(larger.get(), buffer_.get(), kept);
        release();
        buffer_ = std::move(larger);
        capacity_ = grown;
        size_ = kept;
    }
    std::memcpy(buffer_.get() + size_, text.data(), text.size());
    size_ += text.size();
    buffer_[size_] = '\0';
}

void SecretText::popBack() noexcept {
    if (size_ == 0) return;
    --size_;
    // The zero both ends the text and erases the removed character.
    buffer_[size_] = '\0';
}

void SecretText::wipe() noexcept {
    wipeBytes(buffer_.get(), capacity_);
    size_ = 0;
}

void SecretText::release() noexcept {
    wipe();
    buffer_.reset();
    capacity_ = 0;
}

bool operator==(const SecretText& secret, std::string_view text) noexcept { return secret.view() == text; }

// The old state is read before it is changed. A nested object reads 0 and restores nothing, so
// dumping stays off until the outer one goes.
DumpingDisabled::DumpingDisabled() noexcept : previous_(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

DumpingDisabled::~DumpingDisabled() {
    if (previous_ > 0) prctl(PR_SET_DUMPABLE, previous_, 0, 0, 0);
}

bool processDumpable() noexcept { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) > 0; }

}  // namespace zxrun
