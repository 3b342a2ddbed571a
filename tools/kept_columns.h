// --keep COL,... and --keep-all: input columns copied into every output row,
// so that the service's results can be joined back to the rows they answer.
//
// The columns are named as the input names them (with --no-header: 1, 2,
// 3 ...), before any --map; a name is found as written, else without regard
// to ASCII case, as zxrun finds column names elsewhere. They go first in each
// output row, in the order given (--keep-all: the input's order), under
// their input names with the --keep-prefix text before them. A kept name that
// is also the name of a service output (ASCII case ignored) is refused
// before anything is sent: the output would hold two columns of that name.
#ifndef ZXRUN_KEPT_COLUMNS_H
#define ZXRUN_KEPT_COLUMNS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zxrun {

// What the command line asks to keep.
struct KeepRequest {
    std::vector<std::string> names;  // --keep, in the order given
    bool all = false;                // --keep-all
    std::string prefix;              // --keep-prefix: put before each kept column's name in the output

    bool any() const noexcept { return all || !names.empty(); }
};

struct KeptColumn {
    size_t input = 0;    // the column's index in the input
    std::string name;    // its name in the output: the prefix, then the input's name
};

// The kept columns of an input whose columns are inputNames. InputError for
// a name the input does not have (with the input's columns and the closest
// name) and for a column named twice. source names the input in messages.
std::vector<KeptColumn> keptColumns(const KeepRequest& request, const std::vector<std::string>& inputNames,
                                    const std::string& source);

// The refusal of kept columns whose output names are also service outputs
// (ASCII case ignored); nothing when none is.
std::optional<std::string> keptNameClash(const std::vector<KeptColumn>& kept,
                                         const std::vector<std::string>& outputNames, const std::string& service);

}  // namespace zxrun

#endif
