/*
 * Builds connectors out of plain functions placed in a Connector record, each of which logs its
 * call in a ConnectorScript and answers from what the script holds. The factory ties a new
 * connector to its script, and the operations pass through enter, which records the call and picks
 * the status. Inputs, rows and values gather in a block until an execution copies it into the
 * script and computes the result rows, which the row count and value operations then read. A
 * connector keeps a bare pointer to the script, so the script must outlive it and stay at its
 * address.
 */
#include "tests/support/scripted_connector.h"

#include <memory>

#include "platform/connector.h"

namespace zxtest {

namespace {

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
std::string shown(const char* text) { return text != nullptr ? std::string(text) : std::string("(null)"); }

// The connector itself: the record of operations first, then its state.
struct ScriptedConnector {
    // Must stay the first member: callers hold a pointer to this record, and of() casts that same
    // address back to the whole object.
    Connector record{};
    ConnectorScript* script = nullptr;
    std::string scratch;  // handed-out texts live here until the next call
    // The two error texts have strings of their own, so both pointers from one call are valid
    // together and handOut does not disturb them.
    std::string errorMessage;
    std::string errorDetail;
    // Filled by the define, row and value operations; an execution stores a copy of it in the
    // script.
    ExecutedBlock block;
    // True from the first runDefineInput until the next execution, so that later definitions add
    // to the block instead of restarting it.
    bool defining = false;
    ResultRows results;

    static ScriptedConnector& of(Connector* self) { return *reinterpret_cast<ScriptedConnector*>(self); }

    // The copy replaces the text handed out before, so a column name from describeField is gone
    // once runGetValue hands out a value.
    const char* handOut(const std::string& text) {
        scratch = text;
        return scratch.c_str();
    }
};

ConnectorScript& scriptOf(Connector* self) { return *ScriptedConnector::of(self).script; }
std::string number(int64_t value) { return std::to_string(value); }

// The call and the release count go to the script, which the test owns and can still read after
// the connector is deleted. A status programmed for this operation has no effect, as there is
// nothing to return it through.
void release(Connector* self) {
    scriptOf(self).enter("release", {});
    scriptOf(self).released++;
    delete &ScriptedConnector::of(self);
}

int32_t infoOpen(Connector* self, const char* url, int64_t port) {
    return scriptOf(self).enter("infoOpen", {shown(url), number(port)});
}
int32_t infoSetTimeout(Connector* self, int64_t timeout) {
    return scriptOf(self).enter("infoSetTimeout", {number(timeout)});
}
int32_t infoSetCredentials(Connector* self, const char* user, const char* password) {
    return scriptOf(self).enter("infoSetCredentials", {shown(user), shown(password)});
}
int32_t infoPrepare(Connector* self) { return scriptOf(self).enter("infoPrepare", {}); }
int32_t infoClose(Connector* self) { return scriptOf(self).enter("infoClose", {}); }

// Shared by both error operations. The texts are delivered even when the script makes the
// operation itself return a failure status.
int32_t reportError(Connector* self, const char* operation, const std::optional<std::string>& message,
                    const std::optional<std::string>& detail, const char** messageOut, const char** detailOut) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    int32_t status = connector.script->enter(operation, {});
    connector.errorMessage = message.value_or("");
    connector.errorDetail = detail.value_or("");
    // An unset text comes out as a null pointer, while a text set to "" comes out as a pointer to
    // an empty string. Either out pointer may be null when the caller does not want that text.
    if (messageOut != nullptr) *messageOut = message ? connector.errorMessage.c_str() : nullptr;
    if (detailOut != nullptr) *detailOut = detail ? connector.errorDetail.c_str() : nullptr;
    return status;
}
int32_t infoGetError(Connector* self, const char** message, const char** detail) {
    ConnectorScript& script = scriptOf(self);
    return reportError(self, "infoGetError", script.infoErrorMessage, script.infoErrorDetail, message, detail);
}
int32_t runGetError(Connector* self, const char** message, const char** detail) {
    ConnectorScript& script = scriptOf(self);
    return reportError(self, "runGetError", script.runErrorMessage, script.runErrorDetail, message, detail);
}

int32_t infoGetServerVersion(Connector* self, void*, void*, int32_t* major, int32_t* minor, void*) {
    ConnectorScript& script = scriptOf(self);
    int32_t status = script.enter("infoGetServerVersion", {});
    // On a programmed failure the outputs keep whatever the caller had in them.
    if (status == 0) {
        *major = script.serverMajor;
        *minor = script.serverMinor;
    }
    return status;
}

// The counts normally follow the field lists, but a script can report another number. With two
// inputs and inputCount 3, the caller is told 3, and asking for index 2 then gets status 1 from
// describeField.
int32_t infoGetColumnCounts(Connector* self, const char* service, int32_t* inputs, int32_t* outputs) {
    ConnectorScript& script = scriptOf(self);
    int32_t status = script.enter("infoGetColumnCounts", {shown(service)});
    if (status == 0) {
        *inputs = script.inputCount.value_or(static_cast<int32_t>(script.inputs.size()));
        *outputs = script.outputCount.value_or(static_cast<int32_t>(script.outputs.size()));
    }
    return status;
}

int32_t describeField(Connector* self, const char* operation, const std::vector<ScriptedField>& fields,
                      int64_t index, const char** name, int32_t* type, int32_t* length) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    int32_t status = connector.script->enter(operation, {number(index)});
    if (status != 0) return status;
    // Indexes count from 0. One outside the list is still recorded by enter, but answers 1 and
    // leaves the outputs alone.
    if (index < 0 || index >= static_cast<int64_t>(fields.size())) return 1;
    const ScriptedField& field = fields[static_cast<size_t>(index)];
    *name = connector.handOut(field.name);
    *type = field.type;
    *length = field.length;
    return 0;
}
int32_t infoGetInputColumn(Connector* self, int64_t index, const char** name, int32_t* type, int32_t* length) {
    return describeField(self, "infoGetInputColumn", scriptOf(self).inputs, index, name, type, length);
}
int32_t infoGetOutputColumn(Connector* self, int64_t index, const char** name, int32_t* type, int32_t* length) {
    return describeField(self, "infoGetOutputColumn", scriptOf(self).outputs, index, name, type, length);
}

int32_t runOpen(Connector* self, const char* url, int64_t port, const char* service, int64_t inputs) {
    return scriptOf(self).enter("runOpen", {shown(url), number(port), shown(service), number(inputs)});
}
int32_t runSetTimeout(Connector* self, int64_t timeout) {
    return scriptOf(self).enter("runSetTimeout", {number(timeout)});
}
int32_t runSetCredentials(Connector* self, const char* user, const char* password) {
    return scriptOf(self).enter("runSetCredentials", {shown(user), shown(password)});
}
int32_t runPrepare(Connector* self) { return scriptOf(self).enter("runPrepare", {}); }

int32_t runDefineInput(Connector* self, int64_t index, const char* name, int32_t type, int64_t length) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    int32_t status = connector.script->enter("runDefineInput", {number(index), shown(name), number(type), number(length)});
    if (status != 0) return status;
    // The first definition after an execution drops the old inputs, rows and macros. Two
    // definitions, an execution and one more definition leave a block with one input, not three.
    if (!connector.defining) {
        connector.block = ExecutedBlock{};
        connector.defining = true;
    }
    connector.block.inputs.push_back(ScriptedField{shown(name), type, static_cast<int32_t>(length)});
    return 0;
}

int32_t runNewRow(Connector* self) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    int32_t status = connector.script->enter("runNewRow", {});
    // The row gets one empty string per input declared so far, so a value that is never set shows
    // up as "". Inputs must therefore be defined before the row is opened.
    if (status == 0) connector.block.rows.emplace_back(connector.block.inputs.size());
    return status;
}

int32_t runSetValue(Connector* self, int64_t index, const char* text) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    int32_t status = connector.script->enter("runSetValue", {number(index), shown(text)});
    if (status != 0) return status;
    // Values go into the newest row. Without an open row, or with an index beyond its width, the
    // call answers 1 although enter recorded it with status 0.
    if (connector.block.rows.empty() || index < 0 ||
        index >= static_cast<int64_t>(connector.block.rows.back().size())) {
        return 1;
    }
    connector.block.rows.back()[static_cast<size_t>(index)] = shown(text);
    return 0;
}

// Common part of both executions; a null macros pointer marks the one without macros.
int32_t execute(Connector* self, std::string operation, std::vector<std::string> arguments,
                const MacroEntry* macros, int64_t count) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    ConnectorScript& script = *connector.script;
    int32_t status = script.enter(std::move(operation), std::move(arguments));
    // Done before the status is looked at: after a failed execution too, the next definition
    // starts a new block and no rows of an earlier execution can be read.
    connector.defining = false;
    connector.results.clear();
    if (status != 0) return status;
    // Tells an execution with an empty macro list from one without a list: a non-null pointer with
    // count 0 gives true and no entries.
    connector.block.withMacros = macros != nullptr;
    for (int64_t index = 0; macros != nullptr && index < count; ++index) {
        connector.block.macros.emplace_back(shown(macros[index].name), shown(macros[index].value));
    }
    // An empty std::function throws when called, so an unset callback simply leaves zero rows.
    if (script.results) connector.results = script.results(connector.block);
    script.executions.push_back(connector.block);
    return 0;
}
int32_t runExecute(Connector* self) { return execute(self, "runExecute", {}, nullptr, 0); }
int32_t runExecuteWithMacros(Connector* self, const MacroEntry* macros, int64_t count) {
    return execute(self, "runExecuteWithMacros", {number(count)}, macros, count);
}

int32_t runGetRowCount(Connector* self) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    int32_t status = connector.script->enter("runGetRowCount", {});
    // Count and failure share one return value: a programmed status of 3 comes back as -3, while
    // three result rows come back as 3.
    return status != 0 ? -status : static_cast<int32_t>(connector.results.size());
}

// Null has several causes here: a programmed failure, a row or column out of range, or a result
// value that is nullopt. The column comes first in the parameters, but the results are indexed by
// row first.
const char* runGetValue(Connector* self, int64_t column, int64_t row) {
    ScriptedConnector& connector = ScriptedConnector::of(self);
    if (connector.script->enter("runGetValue", {number(column), number(row)}) != 0) return nullptr;
    if (row < 0 || row >= static_cast<int64_t>(connector.results.size())) return nullptr;
    const auto& values = connector.results[static_cast<size_t>(row)];
    // Checked against this row's own width, since the callback may return rows of different
    // lengths.
    if (column < 0 || column >= static_cast<int64_t>(values.size())) return nullptr;
    const ResultValue& value = values[static_cast<size_t>(column)];
    return value ? connector.handOut(*value) : nullptr;
}

int32_t runClose(Connector* self) { return scriptOf(self).enter("runClose", {}); }

int32_t useIntegratedAuth(Connector* self) {
    ConnectorScript& script = scriptOf(self);
    int32_t status = script.enter("useIntegratedAuth", {});
    // A status programmed through fail wins over integratedAuthStatus.
    return status != 0 ? status : script.integratedAuthStatus;
}

// Makes one connector for the script. The context is recorded for the test to compare and is not
// used otherwise.
Connector* makeConnector(ConnectorScript& script, void* context) {
    // The unique_ptr keeps ownership until the end, so an exception while recording the context
    // does not leak the connector.
    auto connector = std::make_unique<ScriptedConnector>();
    connector->script = &script;
    Connector& record = connector->record;
    record.release = release;
    record.infoOpen = infoOpen;
    record.infoSetTimeout = infoSetTimeout;
    record.infoSetCredentials = infoSetCredentials;
    record.infoPrepare = infoPrepare;
    record.infoClose = infoClose;
    record.infoGetError = infoGetError;
    record.infoGetServerVersion = infoGetServerVersion;
    record.infoGetColumnCounts = infoGetColumnCounts;
    record.infoGetInputColumn = infoGetInputColumn;
    record.infoGetOutputColumn = infoGetOutputColumn;
    record.runOpen = runOpen;
    record.runSetTimeout = runSetTimeout;
    record.runSetCredentials = runSetCredentials;
    record.runPrepare = runPrepare;
    record.runDefineInput = runDefineInput;
    record.runNewRow = runNewRow;
    record.runSetValue = runSetValue;
    record.runExecute = runExecute;
    record.runGetError = runGetError;
    record.runGetRowCount = runGetRowCount;
    record.runGetValue = runGetValue;
    record.runClose = runClose;
    record.runExecuteWithMacros = runExecuteWithMacros;
    record.useIntegratedAuth = useIntegratedAuth;
    script.made++;
    script.contexts.push_back(context);
    // Ownership passes to the caller as a pointer to the first member; the record's release
    // operation is what deletes the object.
    return &connector.release()->record;
}

}  // namespace

// One entry is kept per operation, so a second call for the same name replaces the first instead
// of adding to it.
void ConnectorScript::fail(std::string_view operation, int32_t status, int nth) {
    failures_[std::string(operation)] = Failure{status, nth};
}

// The counts belong to the script, not to a connector, so the nth call is counted across all
// connectors of its factory. After fail("runExecute", 5, 2), the first runExecute returns 0, the
// second 5 and the third 0.
int32_t ConnectorScript::enter(std::string operation, std::vector<std::string> arguments) {
    int call = ++counts_[operation];
    int32_t status = 0;
    auto failure = failures_.find(operation);
    if (failure != failures_.end() && (failure->second.nth == 0 || failure->second.nth == call)) {
        status = failure->second.status;
    }
    // Failed calls are recorded too. The name is moved last because the lookups above still need
    // it.
    calls.push_back(ConnectorCall{std::move(operation), std::move(arguments)});
    return status;
}

std::vector<std::string> ConnectorScript::operations() const {
    std::vector<std::string> names;
    for (const ConnectorCall& call : calls) names.push_back(call.operation);
    return names;
}

int ConnectorScript::count(std::string_view operation) const {
    int total = 0;
    for (const ConnectorCall& call : calls) total += call.operation == operation ? 1 : 0;
    return total;
}

// An empty result can mean that the operation was not called or that it was called without
// arguments; count tells the two apart.
std::vector<std::string> ConnectorScript::argumentsOf(std::string_view operation) const {
    for (const ConnectorCall& call : calls) {
        if (call.operation == operation) return call.arguments;
    }
    return {};
}

// The factory captures this script's address, so take it from the script object the test keeps,
// not from one that is later moved or destroyed.
zxhost::ConnectorFactory ConnectorScript::factory() {
    return [this](void* context) { return makeConnector(*this, context); };
}

ConnectorScript scriptWithFields(std::vector<ScriptedField> inputs, std::vector<ScriptedField> outputs) {
    ConnectorScript script;
    script.inputs = std::move(inputs);
    script.outputs = std::move(outputs);
    return script;
}

}  // namespace zxtest
