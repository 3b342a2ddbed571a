// zxrun's input, read once (docs/zxrun.md, "Input: CSV tables").
//
// InputReader opens the input (a regular file, or a pipe, a FIFO, a
// terminal, standard input as "-": anything that reads), in its dialect
// (tools/input_dialect.h), reads the header and a sample of the first
// records, checks them and settles the InputLayout from the sample and the
// schema, all in its constructor, before any row is sent. next() then hands
// out the records, the sample's first, so that nothing is ever read twice.
//
// A record after the sample is checked for its CSV form and its cell count
// here (InputError from next()); its cells are checked against their columns
// where they are converted (tools/row_converter.h).
//
// With sampleRows 0 the whole input is read and checked first, and then read
// a second time, in the same dialect: a regular file, which must not change
// in between (tools/file_identity.h), or else a private copy of the input
// made first (a spool, tools/input_source.h), so that nothing that could
// read differently the second time is read twice.
//
// Not thread-safe: one thread reads, and hands the batches to others.
#ifndef ZXRUN_INPUT_READER_H
#define ZXRUN_INPUT_READER_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/input_dialect.h"
#include "tools/input_layout.h"
#include "tools/record_batch.h"
#include "tools/schema.h"
#include "tools/text_codec.h"

namespace zxrun {

struct ReaderSettings {
    // The records the columns not named in the schema are inferred from; 0:
    // all of them, read in a first pass of their own.
    int64_t sampleRows = 10000;
    // The sample ends earlier when its cells hold this many bytes: it is held
    // in memory until the layout is settled.
    size_t sampleBytes = size_t{16} << 20;
};

class CsvParser;
class InputSource;

class InputReader {
public:
    // Reads the header and the sample; InputError for an input that cannot be
    // opened or read, for a fault in the header or the sample (as scanInput
    // refuses them), and with sampleRows 0 for any fault at all (or a copy
    // that cannot be made). dialect: how the input is written; a name ending
    // in .gz adds gzip (settledFor).
    InputReader(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                ReaderSettings settings = {}, const InputDialect& dialect = {});
    // A second pass over a file whose layout scanInput settled, in the
    // layout's dialect: it reads the records again, and finish() checks that
    // the file did not change.
    InputReader(const std::string& path, InputLayout layout);
    InputReader(const InputSource& input, InputLayout layout);
    ~InputReader();
    InputReader(InputReader&&) noexcept;
    InputReader& operator=(InputReader&&) noexcept;

    // The columns; rowCount is known when the whole input was read before
    // (it fitted in the sample, or sampleRows was 0), else nullopt.
    const InputLayout& layout() const noexcept { return layout_; }

    // Clears batch and fills it with the next records, at most maxRecords
    // (at least 1) of them; false, with batch empty, after the last. The
    // records before a fault are handed out first: the fault is thrown by
    // the call after them.
    // InputError naming the file and the line for malformed CSV or a record
    // whose cell count differs from the header's; with a known row count, a
    // record beyond it is an InputError saying that the input changed.
    bool next(RecordBatch& batch, size_t maxRecords);
    // The same without clearing: up to maxRecords more records appended to
    // the batch the last next() filled. A fault met after records already in
    // the batch is thrown by the next call, as for next().
    void more(RecordBatch& batch, size_t maxRecords);

    // The checks at the end, after next() returned false: with a known row
    // count, that as many records were read; for a regular file, that it is
    // the same file as when it was opened (same inode, size, modification
    // time), both the open one and the one the path names now. InputError
    // ("PATH: the input changed during the run: ...") otherwise.
    void finish();

    const std::string& path() const noexcept { return layout_.source; }
    int64_t recordsHandedOut() const noexcept { return handedOut_; }
    // About how many records the input holds, for sizing the work: the row
    // count when it is known; for a regular file, its size over the bytes a
    // record of the sample took; nullopt for anything else.
    std::optional<int64_t> expectedRecords() const noexcept { return expectedRecords_; }

private:
    void readSample(const std::vector<SchemaColumn>& schema, const TextCodec& codec, const ReaderSettings& settings,
                    const InputDialect& dialect);
    // Fills batch up to recordsWanted records in all.
    void append(RecordBatch& batch, size_t recordsWanted);
    // recordsBefore: the batch's records already counted as handed out.
    void readRecord(RecordBatch& batch, size_t recordsBefore);
    std::optional<int64_t> estimatedRecords(const std::optional<FileIdentity>& identity) const;
    [[noreturn]] void inputChanged(const std::string& how) const;

    InputLayout layout_;
    std::unique_ptr<CsvParser> parser_;
    RecordBatch sample_;         // the sample's records, handed out first
    size_t sampleHandedOut_ = 0;
    int64_t handedOut_ = 0;
    bool ended_ = false;
    bool secondPass_ = false;     // the records were all checked before: a fault means the file changed
    std::exception_ptr pending_;  // a fault found after the records of the batch before it
    std::optional<int64_t> expectedRecords_;
};

}  // namespace zxrun

#endif
