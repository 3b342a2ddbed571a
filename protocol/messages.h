// The messages connectors and the reference server exchange, the same for
// every wire form (HTTP with JSON bodies, or wireline frames). See
// docs/protocol.md.
#ifndef ZXPROTOCOL_MESSAGES_H
#define ZXPROTOCOL_MESSAGES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/value_table.h"

namespace zxprotocol {

// Field types, as the module codes them.
enum FieldType : int32_t {
    typeString = 0,
    typeBoolean = 1,
    typeInteger = 2,
    typeReal = 3,
    typeOtherText = 4,
    typeDateTime = 5
};

struct Field {
    std::string name;
    int32_t type = typeString;
    int32_t length = 0;

    bool operator==(const Field&) const = default;
};

struct ServerVersion {
    int32_t major = 0;
    int32_t minor = 0;

    bool operator==(const ServerVersion&) const = default;
};

struct ServiceDescription {
    std::string name;
    std::vector<Field> inputs;
    std::vector<Field> outputs;
    // The service answers every block with one result row per input row, in
    // their order: a connector may refuse results that are not.
    bool oneRowPerInputRow = false;

    bool operator==(const ServiceDescription&) const = default;
};

using Macro = std::pair<std::string, std::string>;

// One block: the inputs as the caller declares them, a row per input row,
// the macro assignments.
struct RunRequest {
    std::vector<Field> inputs;
    ValueTable rows;
    std::vector<Macro> macros;

    bool operator==(const RunRequest&) const = default;
};

// The block's results: the output names, in the order of the row values.
struct RunReply {
    std::vector<std::string> outputs;
    ValueTable rows;

    bool operator==(const RunReply&) const = default;
};

struct ErrorReply {
    std::string message;
    std::string detail;

    bool operator==(const ErrorReply&) const = default;
};

}  // namespace zxprotocol

#endif
