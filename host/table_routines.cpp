// The table routines of vectors 212 and 48: table information, column
// lookup, read and write bindings and the host's error processing.
//
// xoinfo item 16 writes the member type in 16 blank-padded characters; item
// 2 the row count as a 64-bit value (-1 when unknown). xvfind gives the
// column's number from 0 (names compare without regard to ASCII case);
// xvname a descriptor owned by the table. xvgett and xvputt accept null.
#include <algorithm>
#include <cstring>

#include "host/routines.h"
#include "host/table.h"
#include "host/table_bindings.h"

namespace zxhost {

namespace {

// Answers two items and refuses any other. The caller's buffer must fit the item asked for, since
// no length is passed.
int32_t xoinfo(HostTable* handle, int32_t item, void* out) {
    if (handle == nullptr || out == nullptr) return tableStatusRefused;
    Table& table = Table::of(handle);
    int32_t status = 0;
    // callFails both counts the call and decides its fate, so a routine asks it once, after the
    // null checks on its arguments and before any effect. With a fault set for call 2, a call with
    // a null handle is not counted and the second valid call fails.
    if (table.callFails(TableRoutine::xoinfo, status)) return status;
    if (item == tableInfoMemberType) {
        char* text = static_cast<char*>(out);
        std::memset(text, ' ', hostMemberTypeLength);
        // The field is blanked first and the copy is capped, so a short type such as DATA ends in
        // blanks and a longer one is cut; no terminator is written.
        std::memcpy(text, table.memberType().data(), std::min<size_t>(table.memberType().size(), hostMemberTypeLength));
        return 0;
    }
    if (item == tableInfoRowCount) {
        int64_t count = table.reportedRowCount();
        // Copied as bytes because out is untyped and need not be aligned for a 64-bit value.
        std::memcpy(out, &count, sizeof count);
        return 0;
    }
    return tableStatusRefused;
}

int32_t xvfind(HostTable* handle, const char* name, int32_t nameLength, int32_t* index, int64_t) {
    if (handle == nullptr || index == nullptr || name == nullptr || nameLength < 0) return tableStatusRefused;
    Table& table = Table::of(handle);
    int32_t status = 0;
    if (table.callFails(TableRoutine::xvfind, status)) return status;
    int found = table.findColumn(std::string_view(name, static_cast<size_t>(nameLength)));
    // On failure the caller's index keeps its old value.
    if (found < 0) return tableStatusNotFound;
    *index = found;
    return 0;
}

int32_t xvname(HostTable* handle, int32_t index, HostColumnDescriptor** descriptor) {
    if (handle == nullptr || descriptor == nullptr) return tableStatusRefused;
    Table& table = Table::of(handle);
    int32_t status = 0;
    if (table.callFails(TableRoutine::xvname, status)) return status;
    *descriptor = table.descriptor(index);
    // Unlike xvfind, this has already overwritten the caller's pointer, with null when there is no
    // such column.
    return *descriptor != nullptr ? 0 : tableStatusNotFound;
}

// The table owns the new binding and the caller gets only its vector, to be given back through
// xvgett. The count caps how many xvgetd calls can succeed.
int32_t xvgeti(HostTable* handle, int32_t count, HostVector** vector) {
    if (handle == nullptr || vector == nullptr || count < 0) return tableStatusRefused;
    Table& table = Table::of(handle);
    int32_t status = 0;
    if (table.callFails(TableRoutine::xvgeti, status)) return status;
    *vector = table.openReadBinding(count)->handle();
    return 0;
}

// A wrong column, kind or length and a full binding all give the same refused status; the binding
// keeps the variables bound before.
int32_t xvgetd(HostVector* vector, int32_t column, int64_t, void* buffer, int32_t length, int32_t kind, int64_t,
               int64_t) {
    if (vector == nullptr) return tableStatusRefused;
    ReadBinding& binding = ReadBinding::of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xvgetd, status)) return status;
    return binding.bind(column, buffer, length, kind) ? 0 : tableStatusRefused;
}

// Selects nothing: the call exists to be counted and to fail on request.
int32_t xvsele(HostTable* handle) {
    if (handle == nullptr) return tableStatusRefused;
    int32_t status = 0;
    return Table::of(handle).callFails(TableRoutine::xvsele, status) ? status : 0;
}

// Leaves the binding as it is, so no state marks the end of the read declarations; compare xvpute,
// which does change its binding.
int32_t xvgete(HostVector* vector) {
    if (vector == nullptr) return tableStatusRefused;
    int32_t status = 0;
    return ReadBinding::of(vector).table().callFails(TableRoutine::xvgete, status) ? status : 0;
}

int32_t xyvget(HostVector* vector, int64_t) {
    if (vector == nullptr) return tableStatusRefused;
    ReadBinding& binding = ReadBinding::of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xyvget, status)) return status;
    // The row comes from the table's current row, whereas the binding's own transfer routine takes
    // it from the vector. A missing row is noticed only after the call has been counted.
    const uint8_t* row = binding.table().handle()->currentRow;
    if (row == nullptr) return tableStatusRefused;
    binding.moveFrom(row);
    return 0;
}

int32_t xvgett(HostVector* vector) {
    if (vector == nullptr) return 0;
    ReadBinding& binding = ReadBinding::of(vector);
    // The binding belongs to the table, so the table closes it; the vector must not be used
    // afterwards.
    binding.table().closeBinding(&binding);
    return 0;
}

int32_t xvputi(HostTable* handle, int32_t count, int64_t, HostVector** vector) {
    if (handle == nullptr || vector == nullptr || count < 0) return tableStatusRefused;
    Table& table = Table::of(handle);
    int32_t status = 0;
    if (table.callFails(TableRoutine::xvputi, status)) return status;
    // A table that already has columns is refused, so a second write binding cannot be opened once
    // the first has declared a column.
    if (!table.columns().empty()) return tableStatusRefused;  // a write binding creates the columns
    *vector = table.openWriteBinding(count)->handle();
    return 0;
}

// Resets a descriptor owned by the caller, who then fills it in for xvputd. No table is involved,
// so the call is neither counted nor made to fail.
int32_t xvnamei(HostColumnDescriptor* descriptor) {
    if (descriptor == nullptr) return tableStatusRefused;
    *descriptor = HostColumnDescriptor{};
    return 0;
}

int32_t xvputd(HostVector* vector, HostColumnDescriptor* descriptor, int64_t, void* buffer, int32_t length,
               int32_t* hostWord, int64_t) {
    if (vector == nullptr || descriptor == nullptr) return tableStatusRefused;
    WriteBinding& binding = WriteBinding::of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xvputd, status)) return status;
    // Cleared even when the declaration below is refused, but left alone when an injected fault
    // returns first.
    if (hostWord != nullptr) *hostWord = 0;
    return binding.declare(*descriptor, buffer, length) ? 0 : tableStatusRefused;
}

int32_t xvpute(HostVector* vector) {
    if (vector == nullptr) return tableStatusRefused;
    WriteBinding& binding = WriteBinding::of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xvpute, status)) return status;
    // Must come after the last xvputd and before the first xyvput: it closes the declarations and
    // makes the write buffer the current row that xyvput fills.
    binding.end();
    return 0;
}

int32_t xyvput(HostVector* vector, int64_t) {
    if (vector == nullptr) return tableStatusRefused;
    WriteBinding& binding = WriteBinding::of(vector);
    int32_t status = 0;
    if (binding.table().callFails(TableRoutine::xyvput, status)) return status;
    uint8_t* row = binding.table().handle()->currentRow;
    if (row == nullptr) return tableStatusRefused;
    // Fills the row in memory only; writing it out is a separate step through the table's record
    // engine.
    binding.moveTo(row);
    return 0;
}

int32_t xvputt(HostVector* vector) {
    if (vector == nullptr) return 0;
    WriteBinding& binding = WriteBinding::of(vector);
    binding.table().closeBinding(&binding);
    return 0;
}

int32_t xofprc(HostAccessRecord* access, int32_t status, int32_t operation) {
    // Without a table there is nobody to judge the status, so it goes back unchanged.
    if (access == nullptr || access->table == nullptr) return status;
    return Table::of(access->table).processError(*access, status, operation);
}

}  // namespace

// The template argument fixes the signature a slot is called with. xvgete, xvgett, xvpute and
// xvputt share one type, so the compiler would not notice two of them swapped. xvname, xvnamei and
// xofprc go into variableVector, the rest into tableVector.
void installTableRoutines(Host& host) {
    installRoutine<XoinfoFunction>(host, tableVector, xoinfoSlot, xoinfo);
    installRoutine<XvfindFunction>(host, tableVector, xvfindSlot, xvfind);
    installRoutine<XvnameFunction>(host, variableVector, xvnameSlot, xvname);
    installRoutine<XvgetiFunction>(host, tableVector, xvgetiSlot, xvgeti);
    installRoutine<XvgetdFunction>(host, tableVector, xvgetdSlot, xvgetd);
    installRoutine<TableFunction>(host, tableVector, xvseleSlot, xvsele);
    installRoutine<VectorFunction>(host, tableVector, xvgeteSlot, xvgete);
    installRoutine<VectorMoveFunction>(host, tableVector, xyvgetSlot, xyvget);
    installRoutine<VectorFunction>(host, tableVector, xvgettSlot, xvgett);
    installRoutine<XvputiFunction>(host, tableVector, xvputiSlot, xvputi);
    installRoutine<XvnameiFunction>(host, variableVector, xvnameiSlot, xvnamei);
    installRoutine<XvputdFunction>(host, tableVector, xvputdSlot, xvputd);
    installRoutine<VectorFunction>(host, tableVector, xvputeSlot, xvpute);
    installRoutine<VectorMoveFunction>(host, tableVector, xyvputSlot, xyvput);
    installRoutine<VectorFunction>(host, tableVector, xvputtSlot, xvputt);
    installRoutine<XofprcFunction>(host, variableVector, xofprcSlot, xofprc);
}

}  // namespace zxhost
