// A connector for tests: every operation is recorded with its arguments and
// answers as the test programs it (server version, fields, failures of any
// operation, error texts, result rows). One ConnectorScript, owned by the
// test, programs and observes every connector its factory makes, also after
// the module has released them.
#ifndef ZXTEST_SCRIPTED_CONNECTOR_H
#define ZXTEST_SCRIPTED_CONNECTOR_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/extension_registry.h"
#include "platform/connector.h"

namespace zxtest {

struct ScriptedField {
    std::string name;
    int32_t type = 0;
    int32_t length = 0;
};

struct ConnectorCall {
    std::string operation;
    std::vector<std::string> arguments;  // texts as given ("(null)" for null), integers in decimal
};

using ResultValue = std::optional<std::string>;  // nullopt: runGetValue returns null
using ResultRows = std::vector<std::vector<ResultValue>>;

// What one execution received.
struct ExecutedBlock {
    std::vector<ScriptedField> inputs;            // as runDefineInput declared them
    std::vector<std::vector<std::string>> rows;   // the values set, per runNewRow
    std::vector<std::pair<std::string, std::string>> macros;
    bool withMacros = false;
};

class ConnectorScript {
public:
    // ---- What the connector answers ----
    int32_t serverMajor = 9;
    int32_t serverMinor = 1;
    std::vector<ScriptedField> inputs;
    std::vector<ScriptedField> outputs;
    std::optional<int32_t> inputCount;   // reported instead of inputs.size()
    std::optional<int32_t> outputCount;  // reported instead of outputs.size()
    std::optional<std::string> infoErrorMessage;
    std::optional<std::string> infoErrorDetail;
    std::optional<std::string> runErrorMessage;
    std::optional<std::string> runErrorDetail;
    int32_t integratedAuthStatus = 0;
    // The result rows of an execution; none when empty.
    std::function<ResultRows(const ExecutedBlock&)> results;

    // The nth call (from 1; 0: every call) of operation returns status.
    void fail(std::string_view operation, int32_t status, int nth = 0);

    // ---- What the connector saw ----
    std::vector<ConnectorCall> calls;
    std::vector<ExecutedBlock> executions;
    std::vector<void*> contexts;  // the context of every connector made
    int made = 0;
    int released = 0;

    std::vector<std::string> operations() const;
    int count(std::string_view operation) const;
    // The arguments of the first call of operation (empty when not called).
    std::vector<std::string> argumentsOf(std::string_view operation) const;

    // A factory for the host's extension registry.
    zxhost::ConnectorFactory factory();

    // Used by the connector: records the call and says which status it returns.
    int32_t enter(std::string operation, std::vector<std::string> arguments);

private:
    struct Failure {
        int32_t status;
        int nth;
    };
    std::map<std::string, Failure, std::less<>> failures_;
    std::map<std::string, int, std::less<>> counts_;
};

// A test's usual script: a 9.1 server with the given fields.
ConnectorScript scriptWithFields(std::vector<ScriptedField> inputs, std::vector<ScriptedField> outputs);

}  // namespace zxtest

#endif
