#include "tools/csv_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "tools/byte_order_mark.h"
#include "tools/byte_source.h"
#include "tools/input_error.h"
#include "tools/input_source.h"

namespace zxrun {

namespace {

constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ULL * byte; }

// The high bit of each byte of word that equals byte; exact for the lowest
// such byte (a borrow can mark bytes above it only), which is all a search
// from the front needs.
uint64_t bytesEqual(uint64_t word, uint64_t everyByteOf) {
    uint64_t differing = word ^ everyByteOf;
    return (differing - everyByte(1)) & ~differing & everyByte(0x80);
}

// The first stop (the delimiter, CR, LF or a quote) at or after from, or
// end. Eight bytes are tested at once (most cells are a word or two long),
// the rest byte by byte.
size_t findUnquotedStop(const char* data, size_t from, size_t end, char delimiter,
                        const std::array<bool, 256>& stops) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t delimiters = everyByte(static_cast<unsigned char>(delimiter));
        for (; from + 8 <= end; from += 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + from, sizeof word);
            uint64_t found = bytesEqual(word, delimiters) | bytesEqual(word, everyByte('\n')) |
                             bytesEqual(word, everyByte('\r')) | bytesEqual(word, everyByte('"'));
            if (found != 0) return from + static_cast<size_t>(std::countr_zero(found) / 8);
        }
    }
    while (from < end && !stops[static_cast<unsigned char>(data[from])]) ++from;
    return from;
}

int64_t lineFeeds(const char* data, size_t size) { return std::count(data, data + size, '\n'); }

}  // namespace

int64_t CsvRecord::cellLine(size_t index) const {
    int64_t cellStart = line;
    for (size_t earlier = 0; earlier < index && earlier < cells.size(); ++earlier) {
        cellStart += std::count(cells[earlier].begin(), cells[earlier].end(), '\n');
    }
    return cellStart;
}

CsvParser::CsvParser(std::string path, size_t readSize)
    : CsvParser(InputSource(std::move(path)), InputDialect{}, readSize) {}

CsvParser::CsvParser(const InputSource& input, const InputDialect& dialect, size_t readSize)
    : CsvParser(input.name(), input.openDecoded(dialect), dialect, readSize) {}

CsvParser::CsvParser(std::string name, std::unique_ptr<ByteSource> source, const InputDialect& dialect,
                     size_t readSize)
    : path_(std::move(name)), source_(std::move(source)), delimiter_(dialect.delimiter),
      comment_(dialect.comment ? static_cast<unsigned char>(*dialect.comment) : -1),
      linesToSkip_(dialect.skipLines), readSize_(std::max<size_t>(readSize, 16)) {
    for (char stop : {delimiter_, '\r', '\n', '"'}) unquotedStops_[static_cast<unsigned char>(stop)] = true;
    block_.resize(readSize_);
}

CsvParser::~CsvParser() = default;

std::optional<FileIdentity> CsvParser::identity() const { return source_->identity(); }

void CsvParser::malformed(int64_t line) const {
    throw InputError(path_ + ": line " + std::to_string(line) +
                     ": a quote inside an unquoted cell, or text after a closing quote (a quote in a cell "
                     "is written twice, inside a quoted cell)");
}

// Moves the bytes not yet parsed (an unfinished record) to the front of the
// block, grows it when they fill it, and reads once more after them. A pipe
// may give fewer bytes than asked: the record is then tried again.
bool CsvParser::refill() {
    if (start_ > 0) {
        std::memmove(block_.data(), block_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (block_.size() - end_ < readSize_) block_.resize(std::max(block_.size() * 2, end_ + readSize_));
    size_t count = source_->read(block_.data() + end_, block_.size() - end_);
    end_ += count;
    if (count == 0) atEnd_ = true;
    if (atStart_ && (end_ >= byteOrderMark.size() || atEnd_)) {
        atStart_ = false;
        if (std::string_view(block_.data(), end_).starts_with(byteOrderMark)) start_ = byteOrderMark.size();
    }
    return !atEnd_;
}

// The dialect's lines above the data, whatever they hold (a title, a
// quote that never closes): each ends at its LF.
bool CsvParser::skipLines() {
    while (linesToSkip_ > 0) {
        const void* feed = std::memchr(block_.data() + start_, '\n', end_ - start_);
        if (feed == nullptr) {
            start_ = end_;  // the rest of the line is dropped with it
            if (!atEnd_) return false;
            linesToSkip_ = 0;
            break;
        }
        start_ = static_cast<size_t>(static_cast<const char*>(feed) - block_.data()) + 1;
        ++line_;
        --linesToSkip_;
    }
    return true;
}

// Empty lines and comment lines before a record, skipped (and they stay
// skipped: start_ moves past them).
bool CsvParser::skipEmptyAndCommentLines() {
    const char* data = block_.data();
    size_t at = start_;
    for (;;) {
        while (at < end_ && (data[at] == '\n' || data[at] == '\r')) {
            if (data[at] == '\n') ++line_;
            ++at;
        }
        start_ = at;
        if (at == end_ || static_cast<unsigned char>(data[at]) != comment_) return true;
        const void* feed = std::memchr(data + at, '\n', end_ - at);
        if (feed == nullptr) {
            if (!atEnd_) return false;  // the comment goes on in the next block
            start_ = end_;
            return true;
        }
        at = static_cast<size_t>(static_cast<const char*>(feed) - data) + 1;
        ++line_;
    }
}

// One record from start_. Lines the dialect skips, empty lines and comment
// lines before it are skipped (and stay skipped). When the block ends before the record does and the file has
// more, what was appended is taken back and the record is read again once
// the block holds more of it: a cell, a doubled quote or a CRLF across the
// seam of two reads is then read as a whole.
bool CsvParser::parseRecord(RecordBatch& batch, size_t& cellCount) {
    const char* data = block_.data();
    if (atStart_) return false;  // the byte-order mark is not settled yet
    if (!skipLines() || !skipEmptyAndCommentLines()) return false;
    size_t at = start_;
    if (at == end_) {
        cellCount = 0;
        return atEnd_;
    }
    const size_t bytesBefore = batch.bytes.size();
    const size_t cellsBefore = batch.cellEnds.size();
    const int64_t recordLine = line_;
    int64_t line = line_;
    size_t cells = 0;
    auto incomplete = [&] {
        batch.bytes.resize(bytesBefore);
        batch.cellEnds.resize(cellsBefore);
        return false;
    };
    for (;;) {
        if (at < end_ && data[at] == '"') {
            ++at;
            for (;;) {
                const void* quote = std::memchr(data + at, '"', end_ - at);
                if (quote == nullptr) {
                    if (!atEnd_) return incomplete();
                    throw InputError(path_ + ": line " + std::to_string(recordLine) +
                                     ": a quoted cell is not closed before the end of the file");
                }
                size_t run = static_cast<size_t>(static_cast<const char*>(quote) - (data + at));
                line += lineFeeds(data + at, run);
                batch.bytes.append(data + at, run);
                at += run + 1;
                if (at == end_ && !atEnd_) return incomplete();  // a doubled quote may be cut in two
                if (at < end_ && data[at] == '"') {
                    batch.bytes += '"';
                    ++at;
                    continue;
                }
                break;
            }
            if (at < end_ && data[at] != delimiter_ && data[at] != '\r' && data[at] != '\n') malformed(line);
        } else {
            size_t stop = findUnquotedStop(data, at, end_, delimiter_, unquotedStops_);
            if (stop < end_ && data[stop] == '"') malformed(line);
            if (stop == end_ && !atEnd_) return incomplete();
            batch.bytes.append(data + at, stop - at);
            at = stop;
        }
        batch.cellEnds.push_back(batch.bytes.size());
        ++cells;
        if (at == end_) break;  // the end of the file ends the record
        char separator = data[at++];
        if (separator == delimiter_) continue;
        if (separator == '\n') ++line;
        break;  // a line end; the LF of a CRLF is skipped as an empty line
    }
    batch.lines.push_back(recordLine);
    start_ = at;
    line_ = line;
    cellCount = cells;
    return true;
}

size_t CsvParser::appendRecord(RecordBatch& batch) {
    size_t cells = 0;
    while (!parseRecord(batch, cells)) refill();
    return cells;
}

void CsvParser::dropLastRecord(RecordBatch& batch, size_t cellCount) {
    batch.lines.pop_back();
    batch.cellEnds.resize(batch.cellEnds.size() - cellCount);
    batch.bytes.resize(batch.cellEnds.empty() ? 0 : batch.cellEnds.back());
}

bool CsvParser::next(CsvRecord& record) {
    single_.clear();
    size_t cells = appendRecord(single_);
    if (cells == 0) return false;
    single_.columns = cells;
    record.line = single_.line(0);
    record.cells.resize(cells);
    for (size_t index = 0; index < cells; ++index) record.cells[index].assign(single_.cell(0, index));
    return true;
}

}  // namespace zxrun
