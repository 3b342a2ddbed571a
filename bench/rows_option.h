// --rows=N for the benchmarks whose table size is theirs to set: taken off
// the command line before the benchmark library reads the rest.
#ifndef ZXBENCH_ROWS_OPTION_H
#define ZXBENCH_ROWS_OPTION_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace zxbench {

// Sets rows from --rows=N (no fewer than least) and removes the flag from argv.
inline void takeRowsOption(int& argc, char** argv, int64_t& rows, int64_t least) {
    constexpr std::string_view option = "--rows=";
    int kept = 1;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (argument.substr(0, option.size()) == option) {
            rows = std::max<int64_t>(least, std::stoll(std::string(argument.substr(option.size()))));
        } else {
            argv[kept++] = argv[index];
        }
    }
    argc = kept;
}

}  // namespace zxbench

#endif
