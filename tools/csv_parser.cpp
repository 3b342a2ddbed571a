#include "tools/csv_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/byte_order_mark.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

// The bytes that end an unquoted run: a cell's end, a record's end, and a
// quote, which is refused there.
constexpr std::array<bool, 256> unquotedStops = [] {
    std::array<bool, 256> stops{};
    stops[','] = stops['\r'] = stops['\n'] = stops['"'] = true;
    return stops;
}();

bool endsCell(char c) { return c == ',' || c == '\r' || c == '\n'; }

constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ULL * byte; }

// The high bit of each byte of word that equals byte; exact for the lowest
// such byte (a borrow can mark bytes above it only), which is all a search
// from the front needs.
uint64_t bytesEqual(uint64_t word, unsigned char byte) {
    uint64_t differing = word ^ everyByte(byte);
    return (differing - everyByte(1)) & ~differing & everyByte(0x80);
}

// The first stop at or after from, or end. Eight bytes are tested at once
// (most cells are a word or two long), the rest byte by byte.
size_t findUnquotedStop(const char* data, size_t from, size_t end) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; from + 8 <= end; from += 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + from, sizeof word);
            uint64_t stops =
                bytesEqual(word, ',') | bytesEqual(word, '\n') | bytesEqual(word, '\r') | bytesEqual(word, '"');
            if (stops != 0) return from + static_cast<size_t>(std::countr_zero(stops) / 8);
        }
    }
    while (from < end && !unquotedStops[static_cast<unsigned char>(data[from])]) ++from;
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
    : path_(std::move(path)), readSize_(std::max<size_t>(readSize, 16)) {
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw InputError(path_ + ": cannot be opened: " + std::strerror(errno));
    struct stat status {};
    regular_ = ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
    block_.resize(readSize_);
}

CsvParser::~CsvParser() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<FileIdentity> CsvParser::identity() const {
    if (!regular_) return std::nullopt;
    return identityOf(descriptor_);
}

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
    for (;;) {
        ssize_t count = ::read(descriptor_, block_.data() + end_, block_.size() - end_);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw InputError(path_ + ": cannot be read: " + std::strerror(errno));
        end_ += static_cast<size_t>(count);
        if (count == 0) atEnd_ = true;
        break;
    }
    if (atStart_ && (end_ >= byteOrderMark.size() || atEnd_)) {
        atStart_ = false;
        if (std::string_view(block_.data(), end_).starts_with(byteOrderMark)) start_ = byteOrderMark.size();
    }
    return !atEnd_;
}

// One record from start_. Empty lines before it are skipped (and stay
// skipped). When the block ends before the record does and the file has
// more, what was appended is taken back and the record is read again once
// the block holds more of it: a cell, a doubled quote or a CRLF across the
// seam of two reads is then read as a whole.
bool CsvParser::parseRecord(RecordBatch& batch, size_t& cellCount) {
    const char* data = block_.data();
    if (atStart_) return false;  // the byte-order mark is not settled yet
    size_t at = start_;
    while (at < end_ && (data[at] == '\n' || data[at] == '\r')) {
        if (data[at] == '\n') ++line_;
        ++at;
    }
    start_ = at;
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
            if (at < end_ && !endsCell(data[at])) malformed(line);
        } else {
            size_t stop = findUnquotedStop(data, at, end_);
            if (stop < end_ && data[stop] == '"') malformed(line);
            if (stop == end_ && !atEnd_) return incomplete();
            batch.bytes.append(data + at, stop - at);
            at = stop;
        }
        batch.cellEnds.push_back(batch.bytes.size());
        ++cells;
        if (at == end_) break;  // the end of the file ends the record
        char separator = data[at++];
        if (separator == ',') continue;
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
