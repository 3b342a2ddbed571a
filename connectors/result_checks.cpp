/*
 * Checks a block's decoded results in two steps: the row count, where the service promises one
 * result row per input row, then the present values. The first failure ends the check and becomes
 * the outcome, so a wrong count hides a NUL.
 */
#include "connectors/result_checks.h"

#include <cstring>

namespace zxconnectors {

namespace {

constexpr const char* badReplyMessage = "The server's reply cannot be understood";

// Goes through the table row by row, so the failure reported is the first in row order, then
// column order.
Outcome checkNoNul(const zxprotocol::ValueTable& results, const zxprotocol::ServiceDescription& description) {
    for (std::size_t row = 0; row < results.rows(); ++row) {
        for (std::size_t column = 0; column < results.columns(); ++column) {
            if (!results.present(row, column)) continue;
            std::string_view value = results.view(row, column);
            if (std::memchr(value.data(), '\0', value.size()) == nullptr) continue;
            // A column beyond the described outputs is named by its index from 0, whereas the row
            // in the text counts from 1.
            std::string field = column < description.outputs.size() ? description.outputs[column].name
                                                                    : std::to_string(column);
            return Outcome::failure(connectorBadReply, badReplyMessage,
                                    "the value of output field " + field + " in result row " +
                                        std::to_string(row + 1) +
                                        " holds a NUL character, which a value of the host cannot hold");
        }
    }
    return Outcome::success();
}

}  // namespace

Outcome checkResults(const zxprotocol::ValueTable& results, const zxprotocol::ServiceDescription& description,
                     std::size_t inputRows, const std::string& blockId) {
    // Without that promise, any number of result rows is accepted.
    if (description.oneRowPerInputRow && results.rows() != inputRows) {
        return Outcome::failure(connectorBadReply, badReplyMessage,
                                "block " + blockId + " sent " + std::to_string(inputRows) +
                                    " rows and its results hold " + std::to_string(results.rows()) + "; service " +
                                    description.name + " answers one row per input row");
    }
    return checkNoNul(results, description);
}

}  // namespace zxconnectors
