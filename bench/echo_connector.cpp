/*
 * Implements a connector whose results are read straight from the storage its inputs were written
 * to, so executing a block has no work to do. A caller defines the inputs from index 0, then for
 * each row calls newRow followed by setValue, and afterwards reads the values back by column and
 * row. The callbacks find their shared state by casting the Connector pointer they receive.
 */
#include "bench/echo_connector.h"

#include <cstring>
#include <memory>

#include "platform/connector.h"

namespace zxbench {

namespace {

struct EchoConnector {
    // Must stay the first member: makeEcho hands out its address, and of() casts that address back
    // to the whole object.
    Connector record{};
    std::vector<EchoField> fields;
    std::vector<char> values;          // every value of the block, NUL-terminated, one after another
    // Positions rather than pointers, because values may reallocate as it grows.
    std::vector<size_t> offsets;       // where value (row, field) starts: row * fields + field
    size_t rows = 0;

    static EchoConnector& of(Connector* self) { return *reinterpret_cast<EchoConnector*>(self); }
};

int32_t succeed(Connector*) { return 0; }
void release(Connector* self) { delete &EchoConnector::of(self); }
int32_t open(Connector*, const char*, int64_t) { return 0; }
int32_t withNumber(Connector*, int64_t) { return 0; }
int32_t withTexts(Connector*, const char*, const char*) { return 0; }
int32_t noError(Connector*, const char** message, const char** detail) {
    *message = nullptr;
    *detail = nullptr;
    return 0;
}
int32_t version(Connector*, void*, void*, int32_t* major, int32_t* minor, void*) {
    *major = 9;
    *minor = 1;
    return 0;
}
int32_t counts(Connector* self, const char*, int32_t* inputs, int32_t* outputs) {
    *inputs = *outputs = static_cast<int32_t>(EchoConnector::of(self).fields.size());
    return 0;
}
int32_t describe(Connector* self, int64_t index, const char** name, int32_t* type, int32_t* length) {
    const EchoField& field = EchoConnector::of(self).fields.at(static_cast<size_t>(index));
    *name = field.name.c_str();
    *type = field.type;
    *length = field.length;
    return 0;
}
int32_t runOpen(Connector*, const char*, int64_t, const char*, int64_t) { return 0; }
// Only index 0 has an effect: it drops the previous block's rows, so it has to come before the
// first newRow. The definitions themselves are ignored, as the layout comes from fields.
int32_t define(Connector* self, int64_t index, const char*, int32_t, int64_t) {
    EchoConnector& echo = EchoConnector::of(self);
    if (index == 0) {  // a new block
        echo.values.clear();
        echo.offsets.clear();
        echo.rows = 0;
    }
    return 0;
}
int32_t newRow(Connector* self) {
    EchoConnector& echo = EchoConnector::of(self);
    ++echo.rows;
    echo.offsets.resize(echo.rows * echo.fields.size(), 0);
    return 0;
}
// Writes to the latest row, so newRow must have run first. With 6 fields, index 2 of the third row
// uses slot (3 - 1) * 6 + 2 = 14.
int32_t setValue(Connector* self, int64_t index, const char* text) {
    EchoConnector& echo = EchoConnector::of(self);
    echo.offsets[(echo.rows - 1) * echo.fields.size() + static_cast<size_t>(index)] = echo.values.size();
    // The extra byte copies the terminating NUL, which lets value() return a pointer into the
    // buffer as a C string.
    echo.values.insert(echo.values.end(), text, text + std::strlen(text) + 1);
    return 0;
}
int32_t execute(Connector*) { return 0; }
int32_t executeWithMacros(Connector*, const MacroEntry*, int64_t) { return 0; }
int32_t rowCount(Connector* self) { return static_cast<int32_t>(EchoConnector::of(self).rows); }
// The pointer is good only until the next setValue or new block, either of which may move or
// overwrite the buffer.
const char* value(Connector* self, int64_t column, int64_t row) {
    EchoConnector& echo = EchoConnector::of(self);
    return echo.values.data() + echo.offsets[static_cast<size_t>(row) * echo.fields.size() + static_cast<size_t>(column)];
}

Connector* makeEcho(const std::vector<EchoField>& fields) {
    auto echo = std::make_unique<EchoConnector>();
    echo->fields = fields;
    Connector& record = echo->record;
    record.release = release;
    record.infoOpen = open;
    record.infoSetTimeout = withNumber;
    record.infoSetCredentials = withTexts;
    record.infoPrepare = succeed;
    record.infoClose = succeed;
    record.infoGetError = noError;
    record.infoGetServerVersion = version;
    record.infoGetColumnCounts = counts;
    record.infoGetInputColumn = describe;
    record.infoGetOutputColumn = describe;
    record.runOpen = runOpen;
    record.runSetTimeout = withNumber;
    record.runSetCredentials = withTexts;
    record.runPrepare = succeed;
    record.runDefineInput = define;
    record.runNewRow = newRow;
    record.runSetValue = setValue;
    record.runExecute = execute;
    record.runGetError = noError;
    record.runGetRowCount = rowCount;
    record.runGetValue = value;
    record.runClose = succeed;
    record.runExecuteWithMacros = executeWithMacros;
    record.useIntegratedAuth = succeed;
    // Ownership passes to the caller here; the object lives until its release callback deletes it.
    return &echo.release()->record;
}

}  // namespace

zxhost::ConnectorFactory echoConnectorFactory(std::vector<EchoField> fields) {
    // The lambda keeps its own field list and each connector copies it, so connectors share no
    // state.
    return [fields = std::move(fields)](void*) { return makeEcho(fields); };
}

}  // namespace zxbench
