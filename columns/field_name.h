// A field name as numbered messages show it: at most its first 127 bytes.
#ifndef ZXSRV_COLUMNS_FIELD_NAME_H
#define ZXSRV_COLUMNS_FIELD_NAME_H

#include <cstring>

namespace zxsrv {

class ShownFieldName {
public:
    explicit ShownFieldName(const char* name) noexcept {
        std::size_t length = name != nullptr ? strnlen(name, limit) : 0;
        std::memcpy(text_, name, length);
        text_[length] = '\0';
    }
    const char* text() const noexcept { return text_; }

private:
    static constexpr std::size_t limit = 127;
    char text_[limit + 1];
};

}  // namespace zxsrv

#endif
