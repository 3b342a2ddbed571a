/*
 * Moves rows between host tables and bound variables in two steps: the table's record engine reads
 * or writes a row, and a vector transfer carries its values. A read sets the table's current row,
 * which the transfer into variables may use, so readRow comes before moveIntoVariables. writeRow
 * does both steps itself, values first, so the engine is not called when they cannot be moved.
 */
#include "module/table_access.h"

#include <cstring>

namespace zxsrv {

namespace {

enum { processRead = 1, processWrite = 4 };

// Status 0 alone is not success: the table's error flag also marks a failure.
bool failed(const HostTable& table, int32_t status) { return status != 0 || (table.flags & tableErrorFlag) != 0; }

int32_t callEngine(HostAccessRecord& access, int entry) {
    HostTable* table = access.table;
    table->status = table->engine->entries[entry](&access);
    return table->status;
}

// The vector's own transfer routine when it offers one (flag) and the table
// has a current row; the host's move otherwise. True when the values moved.
bool moveValues(HostVector* vector, uint32_t directFlag, int32_t (*hostMove)(HostVector*, int64_t)) {
    uint8_t* row = vector->table != nullptr ? vector->table->currentRow : nullptr;
    if ((vector->flags & directFlag) != 0 && row != nullptr) {
        // The transfer routine is given only the vector, so the row's address must be stored there
        // first.
        vector->row = row;
        return vector->transfer(vector) == 0;
    }
    return hostMove(vector, 0) == 0;
}

bool moveOutOfVariables(HostVector* vector) { return moveValues(vector, vectorDirectWrite, host::xyvput); }

}  // namespace

HostAccessRecord accessRecordFor(HostTable* table) noexcept {
    HostAccessRecord access{};
    access.table = table;
    return access;
}

RowRead readRow(HostAccessRecord& access) noexcept {
    HostTable* table = access.table;
    access.requestCode = accessReadNext;
    // Set anew before each read, since the engine can clear it through the record; once cleared, a
    // failure skips the host's error processing and a good row is not counted.
    access.flags |= accessCountFlag;
    int32_t status = callEngine(access, engineReadEntry);
    if (failed(*table, status)) {
        if ((access.flags & accessCountFlag) != 0) status = host::xofprc(&access, status, processRead);
        if (status == 0) return RowRead::row;
        return status == hostStatusEndOfRows ? RowRead::tableEnd : RowRead::failed;
    }
    if ((access.flags & accessCountFlag) != 0) ++table->rowsRead;
    table->currentRow = access.row;
    return RowRead::row;
}

bool moveIntoVariables(HostVector* vector) noexcept { return moveValues(vector, vectorDirectRead, host::xyvget); }

RowWrite writeRow(HostVector* vector, HostAccessRecord& access) noexcept {
    HostTable* table = access.table;
    if (!moveOutOfVariables(vector)) return RowWrite::notMoved;
    if (access.row != nullptr && table->currentRow != nullptr) {
        std::memmove(table->currentRow, access.row, static_cast<size_t>(table->rowLength));
    }
    int32_t status = callEngine(access, engineWriteEntry);
    if (!failed(*table, status)) return RowWrite::written;
    // The result is not used, unlike in readRow: the row stays refused whatever the error
    // processing returns.
    host::xofprc(&access, status, processWrite);
    return RowWrite::refused;
}

}  // namespace zxsrv
