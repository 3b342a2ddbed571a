// Driving a connector through its record of operations, as the module does,
// in the few steps the connector tests repeat.
#ifndef ZXTEST_CONNECTOR_DRIVER_H
#define ZXTEST_CONNECTOR_DRIVER_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connectors/service_connector.h"
#include "platform/connector.h"
#include "protocol/messages.h"

namespace zxtest {

struct ConnectorRelease {
    void operator()(Connector* connector) const {
        if (connector != nullptr) connector->release(connector);
    }
};
using ConnectorPointer = std::unique_ptr<Connector, ConnectorRelease>;

inline std::string shown(const char* text) { return text != nullptr ? std::string(text) : std::string("(null)"); }

struct ErrorSeen {
    std::string message;
    std::string detail;
};

inline ErrorSeen runErrorOf(Connector* connector) {
    const char* message = nullptr;
    const char* detail = nullptr;
    connector->runGetError(connector, &message, &detail);
    return ErrorSeen{shown(message), shown(detail)};
}

inline ErrorSeen infoErrorOf(Connector* connector) {
    const char* message = nullptr;
    const char* detail = nullptr;
    connector->infoGetError(connector, &message, &detail);
    return ErrorSeen{shown(message), shown(detail)};
}

using Row = std::vector<const char*>;  // null: no value

// Defines the inputs, adds the rows and executes (with the macros when there are any).
inline int32_t sendBlock(Connector* connector, const std::vector<zxprotocol::Field>& inputs, const std::vector<Row>& rows,
                         const std::vector<std::pair<std::string, std::string>>& macros = {}) {
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const zxprotocol::Field& field = inputs[index];
        int32_t status = connector->runDefineInput(connector, static_cast<int64_t>(index), field.name.c_str(),
                                                   field.type, field.length);
        if (status != 0) return status;
    }
    for (const Row& row : rows) {
        int32_t status = connector->runNewRow(connector);
        if (status != 0) return status;
        for (std::size_t index = 0; index < row.size(); ++index) {
            status = connector->runSetValue(connector, static_cast<int64_t>(index), row[index]);
            if (status != 0) return status;
        }
    }
    if (macros.empty()) return connector->runExecute(connector);
    std::vector<MacroEntry> entries;
    for (const auto& [name, value] : macros) {
        entries.push_back(MacroEntry{const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str())});
    }
    return connector->runExecuteWithMacros(connector, entries.data(), static_cast<int64_t>(entries.size()));
}

// Every result value, row by row, "(null)" for a null text.
inline std::vector<std::vector<std::string>> resultsOf(Connector* connector, int columns) {
    std::vector<std::vector<std::string>> rows;
    int32_t count = connector->runGetRowCount(connector);
    for (int32_t row = 0; row < count; ++row) {
        std::vector<std::string> values;
        for (int column = 0; column < columns; ++column) values.push_back(shown(connector->runGetValue(connector, column, row)));
        rows.push_back(values);
    }
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

// Whether a call that began at start and gave up at a real time-out took as
// long as such a call does: no less than the time-out, give or take the
// milliseconds the transports round it to (they give up only at their
// deadline), and less than the connector's default time-out, which would
// have held had the one set been lost. That upper bound only tells a hang:
// the tests set a time-out of a second, and a call takes nothing beside it.
inline ::testing::AssertionResult endedByTheTimeOut(std::chrono::steady_clock::time_point start,
                                                    std::chrono::milliseconds timeout) {
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (took >= timeout * 9 / 10 && took < zxconnectors::defaultTimeout) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the call took " << took.count() << " ms for a time-out of "
                                         << timeout.count() << " ms";
}

}  // namespace zxtest

#endif
