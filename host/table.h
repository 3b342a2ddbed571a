// A host table of the stand-in host: named columns (kind, length, format
// name) laid out one after another in fixed-length rows, a member type, a
// row count that may be reported as unknown, and the record engine through
// which rows are read (entry 0) and written (entry 3).
//
// Row layout: every column at the sum of the lengths before it. A numeric
// column of 8 bytes holds the double; one of 3 to 7 bytes holds the short
// form (number_text.h); a character column holds its bytes blank-padded.
//
// Rows live in memory, or come from a row source and go to a row sink
// (streamed tables). Reading never reads a row twice. Faults can be injected:
// the read or write of the n-th row, and the n-th call of any table routine.
//
// A table's HostTable record is what a ServiceRequest carries.
#ifndef ZXHOST_TABLE_H
#define ZXHOST_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/column_names.h"
#include "platform/host.h"

namespace zxhost {

// Table statuses beside the value services' (all with the top bit set).
enum : int32_t {
    tableStatusEndOfRows = hostStatusEndOfRows,                // no row left to read: the end, not a fault
    tableStatusNotFound = static_cast<int32_t>(0x80004002),   // no column of that name or number
    tableStatusRefused = static_cast<int32_t>(0x80004003),    // a binding request the table cannot take
    tableStatusReadFailed = static_cast<int32_t>(0x80004004), // an injected read fault
    tableStatusWriteFailed = static_cast<int32_t>(0x80004005) // an injected write fault
};

struct TableColumn {
    std::string name;
    int32_t kind = kindNumericColumn;
    int32_t length = 8;
    std::string format;
    int64_t offset = 0;  // filled in by the table

    static constexpr int32_t kindNumericColumn = 1;
    static constexpr int32_t kindCharacterColumn = 2;
};

TableColumn numericColumn(std::string name, int32_t length = 8, std::string format = {});
TableColumn characterColumn(std::string name, int32_t length);

// A cell: a double for numeric columns (NaN is missing), bytes for character ones.
using CellValue = std::variant<double, std::string>;

class ReadBinding;
class WriteBinding;

// The table routines whose calls a table counts, and which it can be told to
// fail; failCall names them as written here.
enum class TableRoutine { xoinfo, xvfind, xvname, xvgeti, xvgetd, xvsele, xvgete, xyvget, xvputi, xvputd, xvpute, xyvput };
inline constexpr std::size_t tableRoutineCount = static_cast<std::size_t>(TableRoutine::xyvput) + 1;

class Table {
public:
    explicit Table(std::string memberType = "DATA");
    explicit Table(std::vector<TableColumn> columns, std::string memberType = "DATA");
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    HostTable* handle() noexcept { return &record_.table; }
    static Table& of(HostTable* table) noexcept;

    // ---- Columns ----
    // Adds a column at the end of the row; false when the name is empty or
    // taken (names compare without regard to ASCII case), the kind unknown or
    // the length out of range (numeric 3 to 8, character 0 to 32767).
    bool addColumn(TableColumn column);
    const std::vector<TableColumn>& columns() const noexcept { return columns_; }
    int findColumn(std::string_view name) const noexcept;  // -1 when absent
    int64_t rowLength() const noexcept { return rowLength_; }
    HostColumnDescriptor* descriptor(int column) noexcept;

    // ---- Rows in memory ----
    // Appends a row of one value per column (throws std::invalid_argument on
    // a count or kind mismatch, or a text longer than its column).
    void appendRow(const std::vector<CellValue>& values);
    int64_t rowCount() const noexcept { return static_cast<int64_t>(rows_.size() / rowStride()); }
    std::span<const uint8_t> rowBytes(int64_t row) const;
    CellValue cell(int64_t row, int column) const;
    double number(int64_t row, int column) const;
    std::string text(int64_t row, int column) const;  // with its trailing blanks

    // ---- What the table reports ----
    void setMemberType(std::string memberType) { memberType_ = std::move(memberType); }
    const std::string& memberType() const noexcept { return memberType_; }
    // The count asked for when the procedure asks, rather than known when
    // the table is made (e.g. while the rows are still being read); it is
    // called on the procedure's thread and must not throw.
    using RowCountSource = std::function<std::optional<int64_t>()>;
    void setRowCountSource(RowCountSource source) { countSource_ = std::move(source); }
    // The count item 2 reports: by default the rows in memory; nullopt for
    // an unknown count (-1).
    void setReportedRowCount(std::optional<int64_t> count) {
        setRowCountSource([count] { return count; });
    }
    int64_t reportedRowCount() const noexcept;

    // ---- Streaming ----
    using RowSource = std::function<bool(uint8_t* row)>;  // fills one row; false when there is none
    using RowSink = std::function<void(const uint8_t* row)>;
    void setRowSource(RowSource source) { source_ = std::move(source); }
    void setRowSink(RowSink sink) { sink_ = std::move(sink); }

    // ---- Faults ----
    // The read (or write) of the n-th row, counted from 1, fails with status.
    // A read fault that stands is reported, and the row is read all the same.
    void failRead(int64_t row, int32_t status = tableStatusReadFailed, bool stands = false);
    void failWrite(int64_t row, int32_t status = tableStatusWriteFailed);
    // The n-th call (from 1) of the named routine on this table fails. The
    // routines that can be made to fail: xoinfo, xvfind, xvname, xvgeti,
    // xvgetd, xvsele, xvgete, xyvget, xvputi, xvputd, xvpute, xyvput; any
    // other name throws std::invalid_argument (it would never fail). A
    // binding's own transfer routine is the same move as xyvget (read) or
    // xyvput (write): it counts and fails as a call of that routine.
    void failCall(std::string routine, int32_t status = tableStatusRefused, int nth = 1);

    // ---- Observation ----
    int64_t readAttempts() const noexcept { return readAttempts_; }
    int64_t writeAttempts() const noexcept { return writeAttempts_; }
    int openBindings() const noexcept { return static_cast<int>(readBindings_.size() + writeBindings_.size()); }

    // ---- Used by the host routines ----
    // Counts a call of the routine; true, with the status to give, when it is
    // the call that was told to fail.
    bool callFails(TableRoutine routine, int32_t& status) noexcept;
    int32_t readNext(HostAccessRecord& access);
    int32_t writeCurrent(HostAccessRecord& access);
    int32_t processError(HostAccessRecord& access, int32_t status, int32_t operation);
    ReadBinding* openReadBinding(int32_t count);
    WriteBinding* openWriteBinding(int32_t count);
    void closeBinding(const void* binding);
    // Makes the write buffer the current row, once the columns are declared.
    void prepareWriting();

private:
    struct Record {
        HostTable table;
        Table* owner;
    };
    struct ReadFault {
        int32_t status;
        bool stands;
    };
    struct CallFault {
        int32_t status;
        int nth;
    };

    int64_t rowStride() const noexcept { return rowLength_ > 0 ? rowLength_ : 1; }
    void encodeCell(uint8_t* row, const TableColumn& column, const CellValue& value) const;
    void storeRow(const uint8_t* row);

    Record record_;
    std::string memberType_;
    std::vector<TableColumn> columns_;
    ColumnNames columnNames_;
    std::deque<HostColumnDescriptor> descriptors_;
    int64_t rowLength_ = 0;
    std::vector<uint8_t> rows_;  // rows in memory, each rowStride() bytes
    std::vector<uint8_t> readBuffer_;
    std::vector<uint8_t> writeBuffer_;
    int64_t nextRow_ = 0;
    RowCountSource countSource_;  // none: the rows in memory
    RowSource source_;
    RowSink sink_;
    std::map<int64_t, ReadFault> readFaults_;
    std::map<int64_t, int32_t> writeFaults_;
    std::array<std::optional<CallFault>, tableRoutineCount> callFaults_{};
    std::array<int, tableRoutineCount> callCounts_{};
    int64_t readAttempts_ = 0;
    int64_t writeAttempts_ = 0;
    std::vector<std::unique_ptr<ReadBinding>> readBindings_;
    std::vector<std::unique_ptr<WriteBinding>> writeBindings_;
};

}  // namespace zxhost

#endif
