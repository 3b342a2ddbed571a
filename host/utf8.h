// UTF-8 encoding of Unicode scalar values.
#ifndef ZXHOST_UTF8_H
#define ZXHOST_UTF8_H

#include <string>

namespace zxhost {

// Appends the UTF-8 form of code (a scalar value) to out.
void appendUtf8(std::string& out, char32_t code);

// UTF-8 form of a UTF-32 text.
std::string toUtf8(const std::u32string& text);

}  // namespace zxhost

#endif
