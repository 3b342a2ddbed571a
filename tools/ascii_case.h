// Texts compared as zxrun compares column names and the words of a schema:
// ASCII letters without regard to case, every other byte as it is.
#ifndef ZXRUN_ASCII_CASE_H
#define ZXRUN_ASCII_CASE_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zxrun {

inline char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// A hash and an equality that go with equalIgnoringCase, for maps keyed by
// name that are looked up with any text (a string_view finds a std::string key).
struct CaselessHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        std::size_t hash = 14695981039346656037ull;  // FNV-1a over the lowered bytes
        for (char c : text) hash = (hash ^ static_cast<unsigned char>(asciiLower(c))) * 1099511628211ull;
        return hash;
    }
};

struct CaselessEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return equalIgnoringCase(a, b); }
};

// Names (compared as equalIgnoringCase does) to values.
template <typename Value>
using CaselessMap = std::unordered_map<std::string, Value, CaselessHash, CaselessEqual>;

}  // namespace zxrun

#endif
