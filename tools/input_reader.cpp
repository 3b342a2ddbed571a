#include "tools/input_reader.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "tools/csv_parser.h"
#include "tools/input_error.h"
#include "tools/input_source.h"

namespace zxrun {

namespace {

// Appends record record of from (of the same column count) to to.
void copyRecord(const RecordBatch& from, size_t record, RecordBatch& to) {
    size_t first = record * from.columns;
    size_t begin = first == 0 ? 0 : from.cellEnds[first - 1];
    size_t end = from.cellEnds[first + from.columns - 1];
    size_t shift = to.bytes.size();
    to.bytes.append(from.bytes, begin, end - begin);
    for (size_t cell = first; cell < first + from.columns; ++cell) {
        to.cellEnds.push_back(from.cellEnds[cell] - begin + shift);
    }
    to.lines.push_back(from.lines[record]);
}

}  // namespace

InputReader::InputReader(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                         ReaderSettings settings, const InputDialect& given) {
    InputSource input(path);
    InputDialect dialect = settledFor(given, path);
    if (settings.sampleRows > 0) {
        parser_ = std::make_unique<CsvParser>(input, dialect);
        readSample(schema, codec, settings, dialect);
        return;
    }
    InputSource twice = input.readsTheSameTwice() ? input : input.spooled();
    *this = InputReader(twice, scanInput(twice, schema, codec, dialect));
}

InputReader::InputReader(const std::string& path, InputLayout layout) : InputReader(InputSource(path), std::move(layout)) {}

// Without a header, the first record is read with the header's place: it is
// held as a sample of one, to be handed out first.
InputReader::InputReader(const InputSource& input, InputLayout layout)
    : layout_(std::move(layout)), parser_(std::make_unique<CsvParser>(input, layout_.dialect)), secondPass_(true) {
    layout_.source = input.name();
    RecordBatch header;
    readHeader(*parser_, layout_.dialect, header, sample_);
    sample_.columns = layout_.columns.size();
    if (header.columns != sample_.columns) inputChanged("its first record is not the one the first pass checked");
}

InputReader::~InputReader() = default;
InputReader::InputReader(InputReader&&) noexcept = default;
InputReader& InputReader::operator=(InputReader&&) noexcept = default;

// The header and the first sampleRows records (fewer when their cells reach
// sampleBytes), checked as scanInput checks them, and one record more: when
// there is none, the sample is the whole input, and the layout is settled
// as from the whole input. The record after the sample is held with it
// unchecked, to be handed out (and converted) like any later record.
void InputReader::readSample(const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                             const ReaderSettings& settings, const InputDialect& dialect) {
    std::optional<FileIdentity> identity = parser_->identity();
    RecordBatch header;
    readHeader(*parser_, dialect, header, sample_);
    LayoutInference inference(header, schema, codec, parser_->path());
    sample_.columns = inference.columnCount();
    if (sample_.records() > 0) inference.check(sample_, 0);  // the first record, without a header
    bool whole = false;
    for (;;) {
        bool sampleFull = static_cast<int64_t>(sample_.records()) >= settings.sampleRows ||
                          sample_.bytes.size() >= settings.sampleBytes;
        size_t cells = parser_->appendRecord(sample_);
        if (cells == 0) {
            whole = true;
            break;
        }
        if (cells != sample_.columns) {
            throw InputError(cellCountFault(parser_->path(), sample_.lines.back(), cells, sample_.columns));
        }
        if (sampleFull) break;  // the record after the sample
        inference.check(sample_, sample_.records() - 1);
    }
    layout_ = inference.settle(whole);
    layout_.rowCount = whole ? std::optional<int64_t>(static_cast<int64_t>(sample_.records())) : std::nullopt;
    layout_.identity = identity;
    layout_.dialect = dialect;
    ended_ = whole;
    expectedRecords_ = whole ? layout_.rowCount : estimatedRecords(identity);
}

// The file's size over the sample's bytes per record: its cells' bytes and a
// separator or line end after each cell (quotes left out, so a little low).
// Nothing for a gzip file, whose size says little about its records.
std::optional<int64_t> InputReader::estimatedRecords(const std::optional<FileIdentity>& identity) const {
    std::error_code failed;
    if (!identity || sample_.records() == 0 || layout_.dialect.gzip ||
        !std::filesystem::is_regular_file(layout_.source, failed)) {
        return std::nullopt;
    }
    double recordBytes = static_cast<double>(sample_.bytes.size() + sample_.records() * sample_.columns) /
                         static_cast<double>(sample_.records());
    return static_cast<int64_t>(static_cast<double>(identity->size) / std::max(recordBytes, 1.0));
}

void InputReader::inputChanged(const std::string& how) const {
    throw InputError(path() + ": the input changed during the run: " + how);
}

bool InputReader::next(RecordBatch& batch, size_t maxRecords) {
    batch.clear();
    batch.columns = layout_.columns.size();
    batch.firstRecord = handedOut_;
    append(batch, std::max<size_t>(maxRecords, 1));
    return batch.records() > 0;
}

void InputReader::more(RecordBatch& batch, size_t maxRecords) {
    if (maxRecords > 0) append(batch, batch.records() + maxRecords);
}

void InputReader::append(RecordBatch& batch, size_t recordsWanted) {
    size_t before = batch.records();
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    while (sampleHandedOut_ < sample_.records() && batch.records() < recordsWanted) {
        copyRecord(sample_, sampleHandedOut_++, batch);
    }
    if (sampleHandedOut_ == sample_.records() && sample_.records() > 0) {
        sample_ = RecordBatch{};  // its room is not needed again
        sampleHandedOut_ = 0;
    }
    // A fault ends the batch before the faulty record: the records before it
    // are handed out, and the fault comes with the next call.
    try {
        while (!ended_ && batch.records() < recordsWanted) readRecord(batch, before);
    } catch (const InputError&) {
        if (batch.records() == 0) throw;
        pending_ = std::current_exception();
    }
    handedOut_ += static_cast<int64_t>(batch.records() - before);
}

void InputReader::readRecord(RecordBatch& batch, size_t recordsBefore) {
    size_t cells = parser_->appendRecord(batch);
    if (cells == 0) {
        ended_ = true;
        return;
    }
    if (cells != batch.columns) {
        int64_t line = batch.lines.back();
        CsvParser::dropLastRecord(batch, cells);
        if (secondPass_) inputChanged("line " + std::to_string(line) + " is not the record the first pass checked");
        throw InputError(cellCountFault(path(), line, cells, batch.columns));
    }
    if (layout_.rowCount && handedOut_ + static_cast<int64_t>(batch.records() - recordsBefore) > *layout_.rowCount) {
        CsvParser::dropLastRecord(batch, cells);
        inputChanged("it holds more rows than the " + std::to_string(*layout_.rowCount) + " counted");
    }
}

void InputReader::finish() {
    if (layout_.rowCount && handedOut_ != *layout_.rowCount) {
        inputChanged(std::to_string(handedOut_) + " rows read, but the first pass counted " +
                     std::to_string(*layout_.rowCount));
    }
    if (!layout_.identity) return;
    for (const std::optional<FileIdentity>& now : {parser_->identity(), identityOf(path())}) {
        std::string change = identityChange(*layout_.identity, now);
        if (!change.empty()) inputChanged(change);
    }
}

}  // namespace zxrun
