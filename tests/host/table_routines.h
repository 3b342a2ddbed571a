// Helpers for the tests of the stand-in host's tables: every table routine
// taken from its GCB slot, and the record engine's read and write entries
// called as the module's run loop calls them.
#ifndef ZXTEST_HOST_TABLE_ROUTINES_H
#define ZXTEST_HOST_TABLE_ROUTINES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/host.h"
#include "host/table.h"
#include "platform/host.h"
#include "tests/host/value_services.h"

namespace zxtest {

struct TableRoutines {
    explicit TableRoutines(zxhost::Host& host)
        : xoinfo(routineAt<XoinfoFunction>(host, tableVector, xoinfoSlot)),
          xvfind(routineAt<XvfindFunction>(host, tableVector, xvfindSlot)),
          xvname(routineAt<XvnameFunction>(host, variableVector, xvnameSlot)),
          xvgeti(routineAt<XvgetiFunction>(host, tableVector, xvgetiSlot)),
          xvgetd(routineAt<XvgetdFunction>(host, tableVector, xvgetdSlot)),
          xvsele(routineAt<TableFunction>(host, tableVector, xvseleSlot)),
          xvgete(routineAt<VectorFunction>(host, tableVector, xvgeteSlot)),
          xyvget(routineAt<VectorMoveFunction>(host, tableVector, xyvgetSlot)),
          xvgett(routineAt<VectorFunction>(host, tableVector, xvgettSlot)),
          xvputi(routineAt<XvputiFunction>(host, tableVector, xvputiSlot)),
          xvnamei(routineAt<XvnameiFunction>(host, variableVector, xvnameiSlot)),
          xvputd(routineAt<XvputdFunction>(host, tableVector, xvputdSlot)),
          xvpute(routineAt<VectorFunction>(host, tableVector, xvputeSlot)),
          xyvput(routineAt<VectorMoveFunction>(host, tableVector, xyvputSlot)),
          xvputt(routineAt<VectorFunction>(host, tableVector, xvputtSlot)),
          xofprc(routineAt<XofprcFunction>(host, variableVector, xofprcSlot)) {}

    XoinfoFunction xoinfo;
    XvfindFunction xvfind;
    XvnameFunction xvname;
    XvgetiFunction xvgeti;
    XvgetdFunction xvgetd;
    TableFunction xvsele;
    VectorFunction xvgete;
    VectorMoveFunction xyvget;
    VectorFunction xvgett;
    XvputiFunction xvputi;
    XvnameiFunction xvnamei;
    XvputdFunction xvputd;
    VectorFunction xvpute;
    VectorMoveFunction xyvput;
    VectorFunction xvputt;
    XofprcFunction xofprc;
};

enum { processRead = 1, processWrite = 4 };

// An access record as the run loop prepares it: zeros and the table.
inline HostAccessRecord accessTo(zxhost::Table& table) {
    HostAccessRecord access{};
    access.table = table.handle();
    return access;
}

// Entry 0 of the table's engine, with the request code and count flag the
// run loop sets; the status is also stored in the table's status word.
inline int32_t readEntry(HostAccessRecord& access) {
    access.requestCode = accessReadNext;
    access.flags |= accessCountFlag;
    HostTable* table = access.table;
    table->status = table->engine->entries[engineReadEntry](&access);
    return table->status;
}

// Entry 3 of the table's engine: writes the table's current row.
inline int32_t writeEntry(HostAccessRecord& access) {
    HostTable* table = access.table;
    table->status = table->engine->entries[engineWriteEntry](&access);
    return table->status;
}

inline bool errorFlagged(zxhost::Table& table) { return (table.handle()->flags & tableErrorFlag) != 0; }

// A descriptor cleared to zero and given a name (not NUL-terminated), kind
// and length, as the output binding prepares one.
inline HostColumnDescriptor describedColumn(const std::string& name, uint8_t kind, int32_t length) {
    HostColumnDescriptor descriptor{};
    descriptor.name = name.data();
    descriptor.nameLength = static_cast<int16_t>(name.size());
    descriptor.kind = kind;
    descriptor.length = length;
    return descriptor;
}

}  // namespace zxtest

#endif
