// Rows of case tables that have a name print as their name in test output.
// A test file brings it in with `using zxtest::PrintTo;` in the namespace
// of its case structs.
#ifndef ZXTEST_NAMED_CASES_H
#define ZXTEST_NAMED_CASES_H

#include <ostream>
#include <string_view>

namespace zxtest {

template <class Row>
    requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace zxtest

#endif
