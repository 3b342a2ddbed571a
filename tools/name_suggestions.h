// Names shown to a user who named something that is not there: a list of
// what is there, kept short for wide inputs, and the names close to the
// one given.
#ifndef ZXRUN_NAME_SUGGESTIONS_H
#define ZXRUN_NAME_SUGGESTIONS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zxrun {

// "A, B, C"; past the first shown names "A, B, ... and 98 more".
std::string nameList(const std::vector<std::string>& names, size_t shown = 20);

// The candidates close to name, the closest first, at most limit of them:
// the same name but for ASCII case, blanks, '_' and '-' first, then those
// within an edit distance (a swap of neighbours counting
// as one) of a quarter of name's length (at least 1).
std::vector<std::string> closeNames(std::string_view name, const std::vector<std::string>& candidates,
                                    size_t limit = 3);

}  // namespace zxrun

#endif
