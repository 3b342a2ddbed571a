/*
 * Builds the two helps for a mistyped name: a shortened list of what exists, and the nearest
 * candidates. closeNames folds both sides to a common spelling, drops candidates whose length
 * rules them out, measures the rest by edit distance and sorts them.
 */
#include "tools/name_suggestions.h"

#include <algorithm>
#include <utility>

namespace zxrun {

namespace {

// Changes ASCII letters only, whatever the locale; bytes of multibyte characters pass through.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// name in lower case without the bytes people write in different ways.
std::string folded(std::string_view name) {
    std::string result;
    for (char c : name) {
        if (c != ' ' && c != '_' && c != '-') result += lowered(c);
    }
    return result;
}

// The edit distance of two short texts (insertions, deletions,
// substitutions and swaps of neighbours, each 1: the slips of typing).
size_t editDistance(std::string_view a, std::string_view b) {
    // table[i][j] is the distance between the first i bytes of a and the first j of b; row and
    // column 0 are pure deletions or insertions.
    std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) table[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) table[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t substituted = table[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            table[i][j] = std::min({table[i - 1][j] + 1, table[i][j - 1] + 1, substituted});
            // A swap of neighbours costs 1 on top of the text before both: "ab" to "ba" gives 1,
            // where two substitutions would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                table[i][j] = std::min(table[i][j], table[i - 2][j - 2] + 1);
            }
        }
    }
    return table[a.size()][b.size()];
}

}  // namespace

std::string nameList(const std::vector<std::string>& names, size_t shown) {
    std::string list;
    size_t count = std::min(shown, names.size());
    for (size_t index = 0; index < count; ++index) {
        if (index > 0) list += ", ";
        list += names[index];
    }
    if (names.size() > count) list += ", ... and " + std::to_string(names.size() - count) + " more";
    return list;
}

std::vector<std::string> closeNames(std::string_view name, const std::vector<std::string>& candidates, size_t limit) {
    std::string wanted = folded(name);
    // A folded name of 8 bytes allows 2 edits, one of 3 bytes still allows 1.
    size_t reach = std::max<size_t>(1, wanted.size() / 4);
    std::vector<std::pair<size_t, const std::string*>> close;
    for (const std::string& candidate : candidates) {
        std::string folding = folded(candidate);
        // Lengths further apart than the reach cannot be within it.
        size_t apart = folding.size() > wanted.size() ? folding.size() - wanted.size() : wanted.size() - folding.size();
        if (apart > reach) continue;
        // Zero is kept for names equal after folding; others are moved up by 1, hence the limit
        // reach + 1. With "customer", "custmoer" is one swap away and gets 2, within the limit of
        // 3.
        size_t distance = folding == wanted ? 0 : 1 + editDistance(folding, wanted);
        if (distance <= reach + 1) close.emplace_back(distance, &candidate);
    }
    // Stable, so equally close names stay in the candidates' order.
    std::stable_sort(close.begin(), close.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t index = 0; index < close.size() && names.size() < limit; ++index) names.push_back(*close[index].second);
    return names;
}

}  // namespace zxrun
