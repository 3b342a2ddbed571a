// The index of a table's column names: a name to its column's number, with
// names compared without regard to ASCII case (as std::tolower has it in the
// C locale), so that finding a column, and refusing a name already taken,
// costs the same however many columns the table has.
#ifndef ZXHOST_COLUMN_NAMES_H
#define ZXHOST_COLUMN_NAMES_H

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zxhost {

inline unsigned char foldedByte(char byte) noexcept {
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(byte)));
}

// FNV-1a over the folded bytes: names differing only in case hash alike.
struct CaselessHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        std::size_t hash = 14695981039346656037ull;
        for (char byte : name) hash = (hash ^ foldedByte(byte)) * 1099511628211ull;
        return hash;
    }
};

struct CaselessEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t at = 0; at < a.size(); ++at) {
            if (foldedByte(a[at]) != foldedByte(b[at])) return false;
        }
        return true;
    }
};

class ColumnNames {
public:
    // The column's number, or -1 when no column has the name.
    int find(std::string_view name) const noexcept {
        auto found = numbers_.find(name);
        return found == numbers_.end() ? -1 : found->second;
    }
    // False, leaving the index as it was, when the name is taken.
    bool add(std::string_view name, int number) { return numbers_.try_emplace(std::string(name), number).second; }

private:
    std::unordered_map<std::string, int, CaselessHash, CaselessEqual> numbers_;
};

}  // namespace zxhost

#endif
