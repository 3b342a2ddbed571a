// A server URL as messages show it: user information masked, so that no
// message carries a password. Built on the stack; a URL longer than the
// room is cut and ends in "...".
#ifndef ZXSRV_MODULE_MASKED_URL_H
#define ZXSRV_MODULE_MASKED_URL_H

#include <cstddef>
#include <string_view>

namespace zxsrv {

class MaskedUrl {
public:
    explicit MaskedUrl(const char* url) noexcept;
    const char* text() const noexcept { return text_; }

private:
    void append(std::string_view piece) noexcept;

    static constexpr std::size_t capacity = 1024;
    char text_[capacity] = {};
    std::size_t length_ = 0;
    bool cut_ = false;
};

}  // namespace zxsrv

#endif
