#include "tools/csv_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>

#include <csv.h>

#include "tools/byte_order_mark.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

constexpr size_t readChunk = 64 * 1024;

// libcsv's test for blanks to strip around cells: none are, blanks belong
// to the cell.
int noBlanks(unsigned char) { return 0; }

}  // namespace

int64_t CsvRecord::cellLine(size_t index) const {
    int64_t cellStart = line;
    for (size_t earlier = 0; earlier < index && earlier < cells.size(); ++earlier) {
        cellStart += std::count(cells[earlier].begin(), cells[earlier].end(), '\n');
    }
    return cellStart;
}

// libcsv reads the bytes in its strict mode (a quote opens a quoted cell
// only as the cell's first byte; after a closing quote come a second quote,
// a comma or a line end; blanks belong to the cell). It is fed a line at a
// time, so that every cell and record ends while line is the line it ends
// on. Cells are written into records that are handed back and forth with
// the caller, whose strings keep their room from record to record, so that
// reading allocates nothing once it runs.
struct CsvParser::State {
    std::string path;
    std::FILE* file = nullptr;
    csv_parser parser{};
    bool parserReady = false;
    std::vector<char> buffer = std::vector<char>(readChunk);
    size_t start = 0;
    size_t end = 0;
    bool atStart = true;
    bool finished = false;
    int64_t line = 1;          // the line being fed to the parser
    int64_t recordStart = 0;   // the line the record being built began on; 0 between records
    CsvRecord building;
    size_t cellCount = 0;      // cells of the record being built
    std::deque<CsvRecord> ready;
    std::vector<CsvRecord> spare;  // records given back, to be built into again

    ~State() {
        if (parserReady) csv_free(&parser);
        if (file != nullptr) std::fclose(file);
    }

    static void onCell(void* data, size_t size, void* context) {
        State& state = *static_cast<State*>(context);
        CsvRecord& record = state.building;
        if (state.cellCount >= record.cells.size()) record.cells.resize(state.cellCount + 1);
        std::string& cell = record.cells[state.cellCount];
        if (data != nullptr) {
            cell.assign(static_cast<const char*>(data), size);
        } else {
            cell.clear();
        }
        if (state.cellCount == 0) record.line = state.line - std::count(cell.begin(), cell.end(), '\n');
        ++state.cellCount;
    }

    static void onRecordEnd(int, void* context) {
        State& state = *static_cast<State*>(context);
        state.building.cells.resize(state.cellCount);
        state.ready.push_back(std::move(state.building));
        state.building = CsvRecord{};
        if (!state.spare.empty()) {
            state.building = std::move(state.spare.back());
            state.spare.pop_back();
        }
        state.cellCount = 0;
        state.recordStart = 0;
    }

    // Makes bytes available in the buffer; false at the end of the file.
    bool fill() {
        while (start == end) {
            size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
            if (count == 0) {
                if (std::ferror(file)) throw InputError(path + ": cannot be read: " + std::strerror(errno));
                return false;
            }
            start = 0;
            end = count;
            if (atStart) {
                atStart = false;
                if (std::string_view(buffer.data(), count).starts_with(byteOrderMark)) start = byteOrderMark.size();
            }
        }
        return true;
    }

    // Feeds the parser up to the end of the current line (or of the buffer).
    void feedSome() {
        const char* begin = buffer.data() + start;
        size_t available = end - start;
        const void* newline = std::memchr(begin, '\n', available);
        size_t length = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - begin) + 1
                                           : available;
        std::string_view piece(begin, length);
        if (recordStart == 0 && piece.find_first_not_of("\r\n") != std::string_view::npos) recordStart = line;
        size_t parsed = csv_parse(&parser, begin, length, &State::onCell, &State::onRecordEnd, this);
        if (parsed != length) {
            throw InputError(path + ": line " + std::to_string(line) +
                             ": a quote inside an unquoted cell, or text after a closing quote (a quote in a cell "
                             "is written twice, inside a quoted cell)");
        }
        start += length;
        if (newline != nullptr) ++line;
    }

    void finish() {
        finished = true;
        if (csv_fini(&parser, &State::onCell, &State::onRecordEnd, this) != 0) {
            throw InputError(path + ": line " + std::to_string(recordStart != 0 ? recordStart : line) +
                             ": a quoted cell is not closed before the end of the file");
        }
    }
};

CsvParser::CsvParser(std::string path) : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
    state_->file = std::fopen(state_->path.c_str(), "rb");
    if (state_->file == nullptr) throw InputError(state_->path + ": cannot be opened: " + std::strerror(errno));
    if (csv_init(&state_->parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw InputError("the CSV reader cannot start");
    state_->parserReady = true;
    csv_set_space_func(&state_->parser, noBlanks);
}

CsvParser::~CsvParser() = default;

const std::string& CsvParser::path() const noexcept { return state_->path; }

std::optional<FileIdentity> CsvParser::identity() const { return identityOf(::fileno(state_->file)); }

bool CsvParser::next(CsvRecord& record) {
    State& state = *state_;
    while (state.ready.empty() && !state.finished) {
        if (state.fill()) {
            state.feedSome();
        } else {
            state.finish();
        }
    }
    if (state.ready.empty()) return false;
    // The caller's previous record goes back to be built into again.
    std::swap(record, state.ready.front());
    state.spare.push_back(std::move(state.ready.front()));
    state.ready.pop_front();
    return true;
}

}  // namespace zxrun
