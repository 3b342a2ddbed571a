// The rows a failed run kept (OUT.partial), read back for a resumable run:
// measured when the run fails, so that its record can say how many bytes
// hold a given number of rows and fingerprint them, and copied into the
// output of the run that resumes it, up to that length, after checking
// that they are still those bytes. A gzip file is read decompressed (all
// its members): the record counts the bytes of the rows themselves.
#ifndef ZXRUN_PARTIAL_OUTPUT_H
#define ZXRUN_PARTIAL_OUTPUT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/output_file.h"
#include "tools/resume_record.h"
#include "tools/row_renderer.h"

namespace zxrun {

// Finds where zxrun's output lines end: a line feed, outside a quoted cell
// for CSV (a quoted cell may hold line breaks; a quote written twice turns
// the quoting off and on again). JSON Lines escape every control byte, so
// every line feed ends a line there.
class LineEndScanner {
public:
    explicit LineEndScanner(OutputFormat format) : csv_(format == OutputFormat::csv) {}

    // The offset just after the next line end in bytes, from start; npos when
    // the bytes hold none after start. The quoting carries over from piece to piece.
    size_t next(std::string_view bytes, size_t start);

private:
    bool csv_;
    bool quoted_ = false;
};

struct PartialOutput {
    std::string path;    // OUT.partial
    bool gzip = false;
    OutputFormat format = OutputFormat::csv;
};

struct PartialMeasure {
    int64_t bytes = 0;    // of the header and the rows
    std::string digest;   // of those bytes
};

// The bytes of the header (for CSV) and the first rows rows of the kept
// output; rows 0 is no bytes. std::runtime_error when the file cannot be
// read or holds fewer rows.
PartialMeasure measurePartialOutput(const PartialOutput& kept, int64_t rows);

// The record's rows of the kept output handed to file (the header as its
// header, then the rows): what a resumed run starts from. InputError,
// before the run sends anything, when the kept output is missing, shorter
// than the record says, or not what the record fingerprinted.
void copyPartialOutput(const PartialOutput& kept, const ResumeRecord& record, OutputFile& file);

}  // namespace zxrun

#endif
