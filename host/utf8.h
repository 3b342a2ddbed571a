// UTF-8 encoding of Unicode scalar values.
#ifndef ZXHOST_UTF8_H
#define ZXHOST_UTF8_H

#include <string>

namespace zxhost {

// Writes the UTF-8 form of code (a scalar value) at out (room for 4
// bytes); returns its byte count.
int encodeUtf8(char32_t code, unsigned char* out) noexcept;

// Appends the UTF-8 form of code (a scalar value) to out.
void appendUtf8(std::string& out, char32_t code);

// UTF-8 form of a UTF-32 text.
std::string toUtf8(const std::u32string& text);

}  // namespace zxhost

#endif
