// What the procedure changes of the input's values when it sends them, so
// that zxrun never lets a value change in silence:
// - a text longer than the room the procedure gives its service field is
//   cut there: four bytes of the host's encoding for each character of the
//   field's length (for servers 8.0, which give the length in bytes, the
//   length rounded down to a multiple of four); trailing blanks, which pad
//   the host's character values, do not count;
// - a number with a fraction sent to an integer field loses the fraction
//   (it is truncated toward zero);
// - a service field that no input column is named for (--allow-absent) is
//   sent empty in every row.
// ValueChanges looks at each host row as it is handed to the procedure and
// counts these per field, with the input line of the first. One object
// per procedure call (per thread); merge() joins them at the end.
#ifndef ZXRUN_VALUE_CHANGES_H
#define ZXRUN_VALUE_CHANGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/table.h"
#include "tools/service_fields.h"

namespace zxrun {

struct ValueChange {
    enum class Kind { cut, fraction, absent };
    Kind kind = Kind::cut;
    std::string field;
    std::string column;  // the input's own name for it; empty when absent
    int32_t length = 0;  // for cuts: the bytes a value of the field may have
    int64_t count = 0;
    int64_t firstLine = 0;  // the input line of the first value changed
};

// "S1 (column NAME): 3 texts longer than the 256 bytes sent for the field
// were cut, the first on line 12"; "D1: no column of the input is named for
// it; sent empty in 40 rows (--allow-absent)".
std::string describeChange(const ValueChange& change);

class ValueChanges {
public:
    // columns: the host table's columns (the names the procedure binds, and
    // their offsets); fileNames: the input's own name of each; server: the
    // server's version, which sets the room of a text field.
    ValueChanges(const std::vector<ServiceField>& fields, const std::vector<zxhost::TableColumn>& columns,
                 const std::vector<std::string>& fileNames, ServerVersionSeen server);

    // One row as handed to the procedure, read from input line line.
    void check(const uint8_t* row, int64_t line) noexcept;
    // Adds other's counts (another call over other rows of the same input).
    void merge(const ValueChanges& other);
    // Every change found, in the service's field order; the absent fields
    // count every row checked.
    std::vector<ValueChange> changes() const;
    bool any() const;

private:
    struct Watch {
        ValueChange change;
        int64_t offset = 0;
        int32_t columnLength = 0;
    };
    static void count(Watch& watch, int64_t line) noexcept;

    std::vector<Watch> watches_;
    int64_t rows_ = 0;
    int64_t firstLine_ = 0;
};

}  // namespace zxrun

#endif
