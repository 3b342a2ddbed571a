// CSV records for zxrun.
//
// CsvParser reads a file record by record, as RFC 4180 has it: cells are
// separated by commas, a quoted cell may hold commas, doubled quotes and
// line breaks, blanks belong to the cell, lines end in LF or CRLF (a lone
// CR ends a record too). A UTF-8 byte-order mark at the start is dropped
// and empty lines are skipped. Only a chunk of the file and the record
// being built are held. It knows cells, not columns: what they mean is the
// business of its callers.
#ifndef ZXRUN_CSV_PARSER_H
#define ZXRUN_CSV_PARSER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/file_identity.h"

namespace zxrun {

struct CsvRecord {
    int64_t line = 0;                // the line (from 1) on which the record starts
    std::vector<std::string> cells;  // the cells' bytes, as in the file

    // The line on which a cell starts: a record's line breaks lie in its cells.
    int64_t cellLine(size_t index) const;
};

class CsvParser {
public:
    // InputError when the file cannot be opened.
    explicit CsvParser(std::string path);
    ~CsvParser();
    CsvParser(const CsvParser&) = delete;
    CsvParser& operator=(const CsvParser&) = delete;

    // The next record, written over record (whose strings are reused);
    // false after the last. InputError for a malformed file (a stray quote,
    // text after a closing quote, a quoted cell never closed).
    bool next(CsvRecord& record);
    const std::string& path() const noexcept;
    // The open file's identity now (the file read, even when another has
    // taken its name since).
    std::optional<FileIdentity> identity() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zxrun

#endif
