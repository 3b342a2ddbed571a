// Run mode: the input table streamed to the service in blocks of rows, and
// every row the service returns written to the output table.
#include <algorithm>
#include <limits>

#include "columns/bindings.h"
#include "columns/character_cut.h"
#include "columns/input_transfer.h"
#include "columns/result_storage.h"
#include "module/modes.h"
#include "module/output_rows.h"
#include "module/table_access.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/text_literal.h"
#include "settings/macro_list.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

constexpr int64_t unknownRowTotal = 2147483647;

struct RunLoop {
    const ServiceRequest& request;
    const RequestValues& values;
    CallState& state;
    Connector* connector;
    HostAccessRecord input;
    OutputRows output;
    bool utf8HostEncoding;
    int64_t rowTotal = 0;
    bool counted = false;   // the row total is the count the table reports
    int64_t rowsTaken = 0;  // rows taken from the input table
};

// The member types of tables that cannot tell their rows before they are
// read: external files, views and remote tables. A longer type that starts
// with one of these words is one too; case counts.
constexpr TextLiteral uncountedMemberTypes[] = {"XELDSV", "SQLVIEW", "ODBC"};

bool isUncounted(const char* memberType) {
    for (TextLiteral word : uncountedMemberTypes) {
        if (wzstcom(memberType, word.length, word.text, word.length) == 0) return true;
    }
    return false;
}

// Rows to process: unknown for views and external tables, else the count.
bool readRowTotal(HostTable* table, RunLoop& loop) {
    char memberType[hostMemberTypeLength + 1] = {};
    if (host::xoinfo(table, tableInfoMemberType, memberType) != 0) return false;
    if (isUncounted(memberType)) {
        loop.rowTotal = unknownRowTotal;
        return true;
    }
    int64_t count = 0;
    if (host::xoinfo(table, tableInfoRowCount, &count) != 0) return false;
    loop.counted = count != -1;
    loop.rowTotal = loop.counted ? count : unknownRowTotal;
    return true;
}

bool openRunConnection(RunLoop& loop) {
    Connector* connector = loop.connector;
    zxsrvCheckAndLoadIWA(connector);
    if (connector->runOpen(connector, loop.values.serverUrl, int64_t{loop.values.port}, loop.values.serviceName,
                           int64_t{loop.state.inputCount}) != 0) {
        logConnectFailed(loop.values);
        return false;
    }
    connector->runPrepare(connector);
    connector->runSetCredentials(connector, loop.request.userName, loop.request.password);
    return true;
}

bool defineInputs(RunLoop& loop) {
    const InputColumn* columns = loop.state.inputColumns;
    for (int64_t index = 0; columns[index].hostValue != nullptr; ++index) {
        const InputColumn& column = columns[index];
        if (loop.connector->runDefineInput(loop.connector, index, column.name, column.serviceType,
                                           int64_t{column.serviceLength}) != 0) {
            printLvcError(loop.connector);
            return false;
        }
    }
    return true;
}

// Sets every field of the current row; false when one fails (the block ends
// with this row).
bool setRowValues(RunLoop& loop, int32_t rowsRead) {
    InputColumn* columns = loop.state.inputColumns;
    for (int64_t index = 0; columns[index].hostValue != nullptr; ++index) {
        InputColumn& column = columns[index];
        if (transferFieldToIS(&column) != 0) {
            host::xpmlog(messageSet, messageValueNotTransferred, column.name, int64_t{rowsRead});
            return false;
        }
        if (loop.connector->runSetValue(loop.connector, index, column.valueText) != 0) {
            printLvcError(loop.connector);
            return false;
        }
    }
    return true;
}

struct BlockRows {
    int32_t sent = 0;                  // rows begun on the service
    int32_t failure = returnFinished;  // the code that ends the run after this block
};

// The end of the table, or a read the host refused. The end is no failure
// for a view or a table of unknown count; before the rows a counted table
// reports, it is.
int32_t readStopped(RunLoop& loop, RowRead read) {
    int64_t row = loop.rowsTaken + 1;
    if (read == RowRead::failed) {
        host::xpmlog(messageSet, messageRowNotRead, row);
        return returnTableFailed;
    }
    if (loop.counted && loop.rowsTaken < loop.rowTotal) {
        host::xpmlog(messageSet, messageTableEndedEarly, loop.rowsTaken, loop.rowTotal);
        return returnTableFailed;
    }
    return returnFinished;
}

// Reads and begins rows until the block is full, the table ends or a row
// cannot be sent whole; a failure that must end the run is kept in failure,
// after the rows begun before it.
BlockRows fillBlock(RunLoop& loop, int32_t requested) {
    BlockRows rows;
    while (rows.sent < requested) {
        RowRead read = readRow(loop.input);
        if (read != RowRead::row) {
            rows.failure = readStopped(loop, read);
            break;
        }
        ++loop.rowsTaken;
        if (!moveIntoVariables(loop.state.inputVector)) {
            host::xpmlog(messageSet, messageRowNotMoved, loop.rowsTaken);
            rows.failure = returnTableFailed;
            break;
        }
        if (loop.connector->runNewRow(loop.connector) != 0) {
            printLvcError(loop.connector);
            rows.failure = returnServiceFailed;
            break;
        }
        bool complete = setRowValues(loop, rows.sent);
        ++rows.sent;
        if (!complete) break;
    }
    return rows;
}

bool execute(RunLoop& loop) {
    Connector* connector = loop.connector;
    int32_t status = loop.state.macroCount == 0
                         ? connector->runExecute(connector)
                         : connector->runExecuteWithMacros(connector, loop.state.macroList, loop.state.macroCount);
    if (status != 0) printLvcError(connector);
    return status == 0;
}

// Writes every result row of the block; the code that ends the run when one
// cannot be written, else returnFinished. A count below 0 is the service's
// failure; 0 is a block without results.
int32_t writeResults(RunLoop& loop) {
    int32_t resultCount = loop.connector->runGetRowCount(loop.connector);
    if (resultCount < 0) {
        printLvcError(loop.connector);
        return returnServiceFailed;
    }
    OutputColumn* columns = loop.state.outputColumns;
    for (int32_t row = 0; row < resultCount; ++row) {
        for (int64_t index = 0; columns[index].hostValue != nullptr; ++index) {
            const char* text = loop.connector->runGetValue(loop.connector, index, row);
            if (!storeResultValue(columns[index], text, loop.utf8HostEncoding)) {
                host::xpmlog(messageSet, messageValueNotTransferred, columns[index].name, int64_t{row});
                return returnTableFailed;
            }
        }
        if (!writeOutputRow(loop.output)) return returnTableFailed;
    }
    return returnFinished;
}

// Block by block until the table is done. A block is executed with the rows
// begun on it, and its results written, before a failure met while filling
// it ends the run; no row is sent twice or read past the count.
int32_t blockLoop(RunLoop& loop) {
    int32_t blockSize = loop.values.blockSize;
    if (blockSize == 0) {
        blockSize = static_cast<int32_t>(std::min<int64_t>(loop.rowTotal, std::numeric_limits<int32_t>::max()));
    }
    int32_t requested = blockSize;
    for (int64_t blockStart = 0; blockStart < loop.rowTotal; blockStart = loop.rowsTaken) {
        requested = static_cast<int32_t>(std::min<int64_t>(requested, loop.rowTotal - blockStart));
        if (loop.state.inputColumns[0].hostValue == nullptr) break;
        if (!defineInputs(loop)) return returnServiceFailed;
        if (requested <= 0) break;
        BlockRows rows = fillBlock(loop, requested);
        if (rows.sent > 0) {
            if (!execute(loop)) return returnServiceFailed;
            int32_t written = writeResults(loop);
            if (written != returnFinished) return written;
        }
        if (rows.failure != returnFinished) return rows.failure;
        if (rows.sent == 0) break;
    }
    return returnFinished;
}

}  // namespace

bool prepareRun(ProcedureCall& call) noexcept {
    const ServiceRequest& request = call.request;
    CallState& state = call.state;
    state.inputVector = initInputColumns(state.connector, request.inputTable, state.inputCount,
                                         request.allowAbsentColumns != 0 ? 1 : 0, request.trimText != 0 ? 1 : 0,
                                         state.serverMajor, state.serverMinor, state.transcodeFlags,
                                         &state.inputColumns);
    if (state.inputVector == nullptr) return false;
    state.outputVector = initOutputColumns(state.connector, request.outputTable, state.outputCount,
                                           state.serverMajor, state.serverMinor, state.transcodeFlags,
                                           &state.outputColumns);
    return state.outputVector != nullptr;
}

int32_t runService(ProcedureCall& call) noexcept {
    const ServiceRequest& request = call.request;
    CallState& state = call.state;
    RunLoop loop{request,
                 call.values,
                 state,
                 state.connector,
                 accessRecordFor(request.inputTable),
                 OutputRows{state.outputVector, accessRecordFor(request.outputTable)},
                 hostEncodingIsUtf8()};
    if (!readRowTotal(request.inputTable, loop)) return returnTableFailed;
    if (request.macroText != nullptr && wzstlen(request.macroText) > 0) {
        state.macroCount = makeMacroList(request.macroText, &state.macroList);
        if (state.macroCount <= 0) {
            state.macroCount = 0;
            return returnServiceFailed;
        }
    }
    if (!openRunConnection(loop)) return returnServiceFailed;
    state.connector->runSetTimeout(state.connector, int64_t{call.values.timeout});
    int32_t code = codeAfterRefusedRows(loop.output, blockLoop(loop));
    state.connector->runClose(state.connector);
    return code;
}

}  // namespace zxsrv
