/*
 * Reads back the first lines of a kept output, either to fingerprint them or to copy them into a
 * new output file. Both paths go through readLines, which cuts the byte stream after a given
 * number of lines and passes it on in pieces. copyPartialOutput checks the count, length and
 * digest only once everything is read, so its InputError can come after the header and some rows
 * were handed to the file.
 */
#include "tools/partial_output.h"

#include <memory>
#include <stdexcept>

#include "tools/gzip_source.h"
#include "tools/input_error.h"
#include "tools/input_source.h"
#include "tools/sha256_digest.h"

namespace zxrun {

namespace {

constexpr size_t readBytes = size_t{1} << 20;
constexpr size_t handOverBytes = size_t{1} << 20;  // rows handed to the new file at once, about

// Lines, byte counts and digests are all taken from what this source yields, so for a gzip output
// they concern the stream behind GzipSource, not the file's size on disk.
std::unique_ptr<ByteSource> openKept(const PartialOutput& kept) {
    std::unique_ptr<ByteSource> source = InputSource(kept.path).open();
    if (kept.gzip) source = std::make_unique<GzipSource>(std::move(source), kept.path);
    return source;
}

// Reads the kept output's lines, the first lines of them, piece by piece:
// each piece of whole lines goes to onLines with the number of lines in it.
// The bytes read, which are fewer than the lines' only when the file ends first.
template <class OnLines>
int64_t readLines(const PartialOutput& kept, int64_t lines, OnLines onLines) {
    std::unique_ptr<ByteSource> source = openKept(kept);
    // One scanner serves all pieces, because a quoted cell may begin in one and end in another.
    LineEndScanner scanner(kept.format);
    std::string buffer(readBytes, '\0');
    int64_t seen = 0;
    int64_t bytes = 0;
    while (seen < lines) {
        size_t count = source->read(buffer.data(), buffer.size());
        if (count == 0) break;
        std::string_view piece(buffer.data(), count);
        size_t used = 0;
        int64_t linesInPiece = 0;
        for (size_t end = scanner.next(piece, 0); end != std::string_view::npos; end = scanner.next(piece, end)) {
            used = end;
            ++linesInPiece;
            if (seen + linesInPiece == lines) break;
        }
        // For the piece "a\nb\nc\nd", 3 lines wanted give used = 6 and leave "d" out; 5 wanted
        // take all 7 bytes but count 3 lines.
        if (seen + linesInPiece < lines) used = count;  // the rest of a line goes on in the next piece
        onLines(piece.substr(0, used), linesInPiece);
        seen += linesInPiece;
        bytes += static_cast<int64_t>(used);
    }
    return bytes;
}

}  // namespace

// Returns the position just past the line end, which is where the next search starts. The quote
// state carries over between calls, so each byte must be passed exactly once and in order. A line
// break inside a quoted CSV cell does not count, and a doubled quote flips the state twice,
// leaving it as it was.
size_t LineEndScanner::next(std::string_view bytes, size_t start) {
    for (size_t at = start; at < bytes.size(); ++at) {
        char byte = bytes[at];
        if (csv_ && byte == '"') {
            quoted_ = !quoted_;
        } else if (byte == '\n' && !quoted_) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

PartialMeasure measurePartialOutput(const PartialOutput& kept, int64_t rows) {
    PartialMeasure measure;
    Sha256Digest digest;
    if (rows > 0) {
        // A CSV output has its header line before the rows, so 10 rows take 11 lines.
        int64_t lines = rows + (kept.format == OutputFormat::csv ? 1 : 0);
        int64_t found = 0;
        measure.bytes = readLines(kept, lines, [&](std::string_view piece, int64_t count) {
            digest.add(piece);
            found += count;
        });
        if (found < lines) throw std::runtime_error(kept.path + " holds fewer rows than were written to it");
    }
    measure.digest = digest.hex();
    return measure;
}

void copyPartialOutput(const PartialOutput& kept, const ResumeRecord& record, OutputFile& file) {
    if (record.outputBytes == 0) return;
    bool csv = kept.format == OutputFormat::csv;
    int64_t lines = record.outputRows + (csv ? 1 : 0);
    Sha256Digest digest;
    // readLines reports only how many lines a piece has, not where the first ends, so the header's
    // end is found by a scanner of its own.
    LineEndScanner headerScanner(kept.format);
    std::string header;     // the header as it comes, maybe over several pieces
    bool headerDone = !csv;
    std::string rows;       // whole rows not yet handed over
    int64_t rowsHeld = 0;
    int64_t found = 0;
    int64_t bytes = 0;
    try {
        bytes = readLines(kept, lines, [&](std::string_view piece, int64_t count) {
            // The digest takes the piece before the header is split off, since the recorded
            // fingerprint covers the header too.
            digest.add(piece);
            found += count;
            if (!headerDone) {
                size_t end = headerScanner.next(piece, 0);
                // Without a line end, end is npos and substr takes the whole piece; the header
                // then goes on in the next one.
                header.append(piece.substr(0, end));
                if (end == std::string_view::npos) return;
                file.header(header);
                headerDone = true;
                piece.remove_prefix(end);
                // The header was counted as a line but is no row.
                --count;
            }
            rows.append(piece);
            rowsHeld += count;
            if (rows.size() >= handOverBytes) {
                file.rows(rows, rowsHeld);
                rows.clear();
                rowsHeld = 0;
            }
        });
    } catch (const InputError& error) {
        throw InputError("--resume: the kept rows cannot be read: " + std::string(error.what()));
    }
    // Tested before the digest, so that a shortened file gets a message with both lengths.
    if (bytes < record.outputBytes) {
        throw InputError("--resume: " + kept.path + " is shorter than its record says (" + std::to_string(bytes) +
                         " bytes of rows, the record says " + std::to_string(record.outputBytes) +
                         "): it was cut or replaced since the failed run");
    }
    if (found != lines || bytes != record.outputBytes || digest.hex() != record.outputDigest) {
        throw InputError("--resume: " + kept.path + " was changed since the failed run: its first " +
                         std::to_string(record.outputBytes) + " bytes are not those its record fingerprinted");
    }
    // The last rows wait for the checks above; an output whose rows stay below handOverBytes hands
    // over none before them.
    if (rowsHeld > 0) file.rows(rows, rowsHeld);
}

}  // namespace zxrun
