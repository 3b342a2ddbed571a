// Texts compared as zxrun compares column names and the words of a schema:
// ASCII letters without regard to case, every other byte as it is.
#ifndef ZXRUN_ASCII_CASE_H
#define ZXRUN_ASCII_CASE_H

#include <algorithm>
#include <string_view>

namespace zxrun {

inline bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace zxrun

#endif
