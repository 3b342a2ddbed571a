/*
 * Holds a table in memory as packed rows and serves it through a record of function pointers.
 * addColumn lays the columns end to end and refuses new ones once rows are stored. A read goes
 * from the engine's entry through Table::of to readNext, which fills readBuffer_ from a source or
 * the stored rows; a write takes the row at currentRow to storeRow, which passes it to a sink or
 * stores it. Attempts are counted so that planned faults hit a chosen read, write or call, and
 * processError settles which status stands after a failed row.
 */
#include "host/table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/host.h"
#include "host/number_text.h"
#include "host/table_bindings.h"

namespace zxhost {

namespace {

constexpr int32_t longestCharacterColumn = 32767;

int32_t readEntry(HostAccessRecord* access) { return Table::of(access->table).readNext(*access); }
int32_t writeEntry(HostAccessRecord* access) { return Table::of(access->table).writeCurrent(*access); }
int32_t unusedEntry(HostAccessRecord*) { return tableStatusRefused; }

// One constant engine is enough for all tables, because the entries find their Table through the
// access record. The two middle operations are refused.
const HostRecordEngine recordEngine = {{readEntry, unusedEntry, unusedEntry, writeEntry}};

HostColumnDescriptor describe(const TableColumn& column) {
    HostColumnDescriptor descriptor{};
    descriptor.length = column.length;
    descriptor.kind = static_cast<uint8_t>(column.kind);
    // The descriptor borrows the column's characters, so it goes stale when the column's strings
    // move or change.
    descriptor.name = column.name.data();
    descriptor.nameLength = static_cast<int16_t>(column.name.size());
    if (!column.format.empty()) {
        descriptor.formatName = column.format.data();
        descriptor.formatNameLength = static_cast<int16_t>(column.format.size());
    }
    return descriptor;
}

}  // namespace

TableColumn numericColumn(std::string name, int32_t length, std::string format) {
    return TableColumn{std::move(name), TableColumn::kindNumericColumn, length, std::move(format), 0};
}

TableColumn characterColumn(std::string name, int32_t length) {
    return TableColumn{std::move(name), TableColumn::kindCharacterColumn, length, {}, 0};
}

// The record keeps this beside the HostTable so that of() can get from the table's address back to
// its owner. The pointer is good only while the Table stays at this address.
Table::Table(std::string memberType) : record_{HostTable{&recordEngine, 0, 0, 0, nullptr, 0}, this},
                                        memberType_(std::move(memberType)) {}

Table::Table(std::vector<TableColumn> columns, std::string memberType) : Table(std::move(memberType)) {
    for (TableColumn& column : columns) {
        // Copied first, because the column's own name has been moved away by the time the message
        // is built.
        std::string name = column.name;
        if (!addColumn(std::move(column))) throw std::invalid_argument("column refused: " + name);
    }
}

Table::~Table() = default;

// The record starts with the HostTable, so the table's address is the record's.
Table& Table::of(HostTable* table) noexcept { return *reinterpret_cast<Record*>(table)->owner; }

bool Table::addColumn(TableColumn column) {
    bool numeric = column.kind == TableColumn::kindNumericColumn;
    bool character = column.kind == TableColumn::kindCharacterColumn;
    // Numeric columns take 3 to 7 bytes in the short form or 8 as a whole double; a character
    // column may have length 0.
    bool lengthFits = numeric ? (column.length >= shortestShortNumeric && column.length <= 8)
                              : (column.length >= 0 && column.length <= longestCharacterColumn);
    if (column.name.empty() || (!numeric && !character) || !lengthFits || findColumn(column.name) >= 0 ||
        !rows_.empty()) {
        return false;
    }
    // Columns follow each other without gaps: lengths 8, 3 and 10 start at 0, 8 and 11 and make a
    // row of 21 bytes. A double may therefore lie unaligned, so cells are copied bytewise and not
    // read through a double pointer.
    column.offset = rowLength_;
    const TableColumn* before = columns_.data();
    columns_.push_back(std::move(column));
    columnNames_.add(columns_.back().name, static_cast<int>(columns_.size()) - 1);
    if (columns_.data() == before) {
        descriptors_.push_back(describe(columns_.back()));
    } else {
        // The descriptors point into the columns, which have moved: build them
        // anew. The columns move only as their room doubles, so a table of n
        // columns builds about 2n descriptors in all.
        descriptors_.clear();
        for (const TableColumn& each : columns_) descriptors_.push_back(describe(each));
    }
    rowLength_ += columns_.back().length;
    record_.table.rowLength = rowLength_;
    return true;
}

int Table::findColumn(std::string_view name) const noexcept { return columnNames_.find(name); }

// The pointer leads into a vector that addColumn extends or rebuilds, so fetch it again after
// adding a column.
HostColumnDescriptor* Table::descriptor(int column) noexcept {
    if (column < 0 || column >= static_cast<int>(descriptors_.size())) return nullptr;
    return &descriptors_[static_cast<size_t>(column)];
}

void Table::encodeCell(uint8_t* row, const TableColumn& column, const CellValue& value) const {
    uint8_t* cell = row + column.offset;
    if (column.kind == TableColumn::kindNumericColumn) {
        const double* number = std::get_if<double>(&value);
        if (number == nullptr) throw std::invalid_argument("a number is wanted for column " + column.name);
        // A whole double keeps the machine's own byte order, while the short form puts the most
        // significant byte first on every machine.
        if (column.length == 8) {
            std::memcpy(cell, number, 8);
        } else {
            // The status needs no check: addColumn has limited the length to 3 to 7 here, and the
            // cell is not null.
            storeShortNumeric(cell, column.length, *number);
        }
        return;
    }
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) throw std::invalid_argument("a text is wanted for column " + column.name);
    if (text->size() > static_cast<size_t>(column.length)) {
        throw std::invalid_argument("the text is longer than column " + column.name);
    }
    std::memcpy(cell, text->data(), text->size());
    // A text of 3 bytes in a column of 5 gets two blanks, and cell() later returns all 5 bytes.
    std::memset(cell + text->size(), ' ', static_cast<size_t>(column.length) - text->size());
}

void Table::appendRow(const std::vector<CellValue>& values) {
    if (values.size() != columns_.size()) throw std::invalid_argument("one value per column is wanted");
    // The row is encoded aside, so when encodeCell throws for one value, rows_ is left as it was.
    std::vector<uint8_t> row(static_cast<size_t>(rowStride()), 0);
    for (size_t index = 0; index < columns_.size(); ++index) encodeCell(row.data(), columns_[index], values[index]);
    rows_.insert(rows_.end(), row.begin(), row.end());
}

std::span<const uint8_t> Table::rowBytes(int64_t row) const {
    if (row < 0 || row >= rowCount()) throw std::out_of_range("no such row");
    // Rows are placed by stride, but the span covers only the column bytes. It points into rows_,
    // so storing another row may invalidate it.
    return {rows_.data() + row * rowStride(), static_cast<size_t>(rowLength_)};
}

CellValue Table::cell(int64_t row, int column) const {
    // at() throws for a column out of range, a negative one included, since the cast makes it a
    // huge index.
    const TableColumn& definition = columns_.at(static_cast<size_t>(column));
    const uint8_t* bytes = rowBytes(row).data() + definition.offset;
    if (definition.kind == TableColumn::kindCharacterColumn) {
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(definition.length));
    }
    double value = 0;
    if (definition.length == 8) {
        std::memcpy(&value, bytes, 8);
    } else {
        loadShortNumeric(bytes, definition.length, value);
    }
    return value;
}

// Throws std::bad_variant_access when the column holds text, as text() does for a numeric column.
double Table::number(int64_t row, int column) const { return std::get<double>(cell(row, column)); }

std::string Table::text(int64_t row, int column) const { return std::get<std::string>(cell(row, column)); }

int64_t Table::reportedRowCount() const noexcept {
    // A count source overrides the stored rows; when it has no count to give, the result is -1.
    return countSource_ ? countSource_().value_or(-1) : rowCount();
}

// Rows count from 1 here, because readNext raises its counter before it looks for a fault. A
// second fault for the same row replaces the first.
void Table::failRead(int64_t row, int32_t status, bool stands) { readFaults_[row] = ReadFault{status, stands}; }

void Table::failWrite(int64_t row, int32_t status) { writeFaults_[row] = status; }

namespace {

// In the order of TableRoutine.
constexpr std::array<std::string_view, tableRoutineCount> routineNames = {
    "xoinfo", "xvfind", "xvname", "xvgeti", "xvgetd", "xvsele", "xvgete", "xyvget", "xvputi", "xvputd", "xvpute", "xyvput"};

}  // namespace

void Table::failCall(std::string routine, int32_t status, int nth) {
    auto name = std::find(routineNames.begin(), routineNames.end(), routine);
    if (name == routineNames.end()) throw std::invalid_argument("no fault can be made in " + routine);
    // The name's position must equal the TableRoutine value that callFails uses as its index.
    callFaults_[static_cast<std::size_t>(name - routineNames.begin())] = CallFault{status, nth};
}

// Called on every call of the routines, every row's moves among them: no
// allocation, no lookup.
bool Table::callFails(TableRoutine routine, int32_t& status) noexcept {
    auto index = static_cast<std::size_t>(routine);
    // Every call counts, failing or not, and only the one numbered nth fails: with nth 2, the
    // first and third go through. failCall does not restart the count.
    int call = ++callCounts_[index];
    const std::optional<CallFault>& fault = callFaults_[index];
    if (!fault || fault->nth != call) return false;
    status = fault->status;
    return true;
}

int32_t Table::readNext(HostAccessRecord& access) {
    int64_t attempt = ++readAttempts_;
    // Cleared so that the end of the rows leaves no row behind. The buffer is zeroed and reused,
    // so a row's bytes last only until the next read.
    access.row = nullptr;
    readBuffer_.assign(static_cast<size_t>(rowStride()), 0);
    bool available;
    if (source_) {
        available = source_(readBuffer_.data());
    } else {
        available = nextRow_ < rowCount();
        if (available) std::memcpy(readBuffer_.data(), rowBytes(nextRow_).data(), static_cast<size_t>(rowLength_));
    }
    if (!available) return tableStatusEndOfRows;
    // A row with a planned fault is still used up and handed over: the next read moves on, and
    // processError may need access.row if the read is to stand.
    ++nextRow_;
    access.row = readBuffer_.data();
    auto fault = readFaults_.find(attempt);
    if (fault == readFaults_.end()) return 0;
    // The flag marks the fault even when its planned status is 0.
    record_.table.flags |= tableErrorFlag;
    return fault->second.status;
}

void Table::storeRow(const uint8_t* row) {
    if (sink_) {
        sink_(row);
        return;
    }
    rows_.insert(rows_.end(), row, row + rowLength_);
    if (rowLength_ == 0) rows_.push_back(0);  // rows of no columns still count
}

int32_t Table::writeCurrent(HostAccessRecord&) {
    int64_t attempt = ++writeAttempts_;
    // There is no current row before prepareWriting or after a write binding is closed. The
    // refused attempt has been counted all the same.
    if (record_.table.currentRow == nullptr) return tableStatusRefused;
    auto fault = writeFaults_.find(attempt);
    if (fault != writeFaults_.end()) {
        record_.table.flags |= tableErrorFlag;
        return fault->second;
    }
    storeRow(record_.table.currentRow);
    return 0;
}

// The host's error processing: reports the fault, clears the error flag and
// says which status stands. The end of the rows is not a fault.
int32_t Table::processError(HostAccessRecord& access, int32_t status, int32_t operation) {
    // Cleared before the early return, so that the flag does not linger at the end of the rows
    // either.
    record_.table.flags &= ~static_cast<uint32_t>(tableErrorFlag);
    if (status == tableStatusEndOfRows) return status;
    MessageLog& log = Host::active().log();
    // Operation 1 is a read; other values are treated as a write. The counters still name the
    // failed row only if no further read or write came between.
    if (operation == 1) {
        auto fault = readFaults_.find(readAttempts_);
        if (fault != readFaults_.end() && fault->second.stands) {
            log.logHostLine(2, "Row " + std::to_string(readAttempts_) + " of the table was read with a warning.");
            record_.table.currentRow = access.row;
            return 0;
        }
        log.logHostLine(3, "Row " + std::to_string(readAttempts_) + " of the table could not be read.");
        // A flagged fault with status 0 must not pass for success, so a general failure status
        // replaces it.
        return status != 0 ? status : tableStatusReadFailed;
    }
    log.logHostLine(3, "Row " + std::to_string(writeAttempts_) + " could not be written to the table.");
    return status != 0 ? status : tableStatusWriteFailed;
}

ReadBinding* Table::openReadBinding(int32_t count) {
    // Each binding is allocated on its own, so the returned pointer stays good while the list
    // grows, until closeBinding destroys the binding.
    readBindings_.push_back(std::make_unique<ReadBinding>(*this, count));
    return readBindings_.back().get();
}

WriteBinding* Table::openWriteBinding(int32_t count) {
    writeBindings_.push_back(std::make_unique<WriteBinding>(*this, count));
    return writeBindings_.back().get();
}

void Table::closeBinding(const void* binding) {
    std::erase_if(readBindings_, [binding](const auto& each) { return each.get() == binding; });
    size_t writers = writeBindings_.size();
    std::erase_if(writeBindings_, [binding](const auto& each) { return each.get() == binding; });
    // Closing a write binding drops the current row, and writeCurrent then refuses until one is
    // set again. Closing a read binding or an unknown address leaves it alone.
    if (writeBindings_.size() != writers) record_.table.currentRow = nullptr;
}

void Table::prepareWriting() {
    // Zeroed so that cells left unset carry nothing over from earlier. The size is taken now, so
    // columns must be complete, and currentRow is set afterwards because assign may move the
    // buffer.
    writeBuffer_.assign(static_cast<size_t>(rowStride()), 0);
    record_.table.currentRow = writeBuffer_.data();
}

}  // namespace zxhost
