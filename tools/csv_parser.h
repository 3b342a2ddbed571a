// CSV records for zxrun.
//
// CsvParser reads a file record by record, as RFC 4180 has it: cells are
// separated by commas (or the dialect's delimiter), a quoted cell may hold
// delimiters, doubled quotes and line breaks, blanks belong to the cell,
// lines end in LF or CRLF (a lone CR ends a record too). A quote opens a
// quoted cell only as the cell's first byte; after the closing quote come a
// delimiter or a line end. A UTF-8 byte-order mark at the start is dropped,
// then the dialect's lines to skip (whatever they hold), and empty lines and
// comment lines (those whose first byte is the dialect's comment character,
// where a record would begin) are skipped. It reads large blocks (readSize)
// and writes the cells' bytes, unquoted, into a RecordBatch's arena; only the
// block and the record being read are held. It knows cells, not columns:
// what they mean is the business of its callers, and so is the header.
//
// The bytes come from a ByteSource (tools/input_source.h): a file, standard
// input, decompressed or transcoded to UTF-8 first. It is read once, from its
// start to its end.
#ifndef ZXRUN_CSV_PARSER_H
#define ZXRUN_CSV_PARSER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/file_identity.h"
#include "tools/input_dialect.h"
#include "tools/record_batch.h"

namespace zxrun {

// One record with a string per cell: the parser's older interface, for
// callers that read a few records (tests, schema-free tools).
struct CsvRecord {
    int64_t line = 0;                // the line (from 1) on which the record starts
    std::vector<std::string> cells;  // the cells' bytes, unquoted

    // The line on which a cell starts: a record's line breaks lie in its cells.
    int64_t cellLine(size_t index) const;
};

class ByteSource;
class InputSource;

class CsvParser {
public:
    static constexpr size_t defaultReadSize = size_t{256} << 10;

    // InputError when the file cannot be opened. readSize: the bytes asked
    // of each read (a record longer than that grows the block). The file is
    // read as it is, in the default dialect (commas, no lines skipped, no
    // comments).
    explicit CsvParser(std::string path, size_t readSize = defaultReadSize);
    // The input decoded as the dialect (settled by settledFor) has it.
    CsvParser(const InputSource& input, const InputDialect& dialect, size_t readSize = defaultReadSize);
    ~CsvParser();
    CsvParser(const CsvParser&) = delete;
    CsvParser& operator=(const CsvParser&) = delete;

    // Appends the next record to batch: its cells' bytes and ends, and its
    // line; the number of its cells (at least 1), or 0 after the last record
    // (batch unchanged). batch.columns is not looked at: the caller compares
    // the count with it (and removes the record with dropLastRecord when it
    // is not kept). InputError for a malformed file (a quote inside an
    // unquoted cell, text after a closing quote, a quoted cell never closed)
    // or one that cannot be read.
    size_t appendRecord(RecordBatch& batch);
    // Removes the last record appendRecord added, of cellCount cells.
    static void dropLastRecord(RecordBatch& batch, size_t cellCount);

    // The next record, written over record (whose strings are reused);
    // false after the last.
    bool next(CsvRecord& record);

    const std::string& path() const noexcept { return path_; }
    // The open file's identity now (the file read, even when another has
    // taken its name since); nothing when it is not a regular file.
    std::optional<FileIdentity> identity() const;

private:
    CsvParser(std::string name, std::unique_ptr<ByteSource> source, const InputDialect& dialect, size_t readSize);
    bool refill();
    // Skips the lines the dialect skips, then empty and comment lines, from
    // start_; false when the block ends first (the file goes on).
    bool skipLines();
    bool skipEmptyAndCommentLines();
    // Parses one record from the block, from start_; false when the block
    // ends before the record does (nothing is then appended).
    bool parseRecord(RecordBatch& batch, size_t& cellCount);
    [[noreturn]] void malformed(int64_t line) const;

    std::string path_;
    std::unique_ptr<ByteSource> source_;
    char delimiter_;
    int comment_;            // the byte that opens a comment line; -1: none
    int64_t linesToSkip_;
    std::array<bool, 256> unquotedStops_{};  // the bytes that end an unquoted run: delimiter, CR, LF, quote
    std::vector<char> block_;
    size_t readSize_;
    size_t start_ = 0;  // the first byte not yet parsed
    size_t end_ = 0;    // the end of the bytes read
    bool atStart_ = true;
    bool atEnd_ = false;  // the file has no more bytes
    int64_t line_ = 1;    // the line of the byte at start_
    RecordBatch single_;  // next()'s record
};

}  // namespace zxrun

#endif
