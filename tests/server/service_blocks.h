// Blocks for service tests: a run request from a table of texts, the
// service's reply as rows of optional texts.
#ifndef ZXTEST_SERVICE_BLOCKS_H
#define ZXTEST_SERVICE_BLOCKS_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "server/service.h"
#include "server/service_catalog.h"

namespace zxtest {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

inline zxprotocol::RunRequest makeBlock(std::vector<zxprotocol::Field> inputs, const std::vector<Row>& rows,
                                        std::vector<zxprotocol::Macro> macros = {}) {
    zxprotocol::RunRequest request;
    request.inputs = std::move(inputs);
    request.rows.reset(request.inputs.size());
    for (const Row& row : rows) request.rows.appendRow(row);
    request.macros = std::move(macros);
    return request;
}

inline std::vector<Row> replyRows(const zxprotocol::RunReply& reply) {
    std::vector<Row> rows;
    for (std::size_t row = 0; row < reply.rows.rows(); ++row) {
        Row values;
        for (std::size_t column = 0; column < reply.rows.columns(); ++column) values.push_back(reply.rows.value(row, column));
        rows.push_back(values);
    }
    return rows;
}

inline const zxserver::Service& builtIn(const char* name) {
    const zxserver::Service* service = zxserver::builtInCatalog().find(name);
    if (service == nullptr) throw std::runtime_error(std::string("no built-in service ") + name);
    return *service;
}

// The reply rows of a block the service must accept.
inline std::vector<Row> runRows(const char* service, const zxprotocol::RunRequest& request) {
    zxprotocol::RunReply reply;
    zxserver::Refusal refusal;
    bool ran = builtIn(service).run(request, reply, refusal);
    EXPECT_TRUE(ran) << refusal.status << " " << refusal.error.detail;
    return replyRows(reply);
}

// The refusal of a block the service must refuse.
inline zxserver::Refusal refusalOf(const char* service, const zxprotocol::RunRequest& request) {
    zxprotocol::RunReply reply;
    zxserver::Refusal refusal;
    EXPECT_FALSE(builtIn(service).run(request, reply, refusal));
    return refusal;
}

// Runs for one connection, one after another: a large block, another
// service, a small block, no rows, empty values; each reply must hold its
// own block's answer only, whatever came before it.
struct ServiceRun {
    const char* service;
    zxprotocol::RunRequest block;
};

inline std::vector<ServiceRun> runsInSequence() {
    const std::vector<zxprotocol::Field> echoInputs = {{"S1", 0, 64}, {"S2", 0, 64}, {"N1", 3, 32},
                                                       {"N2", 2, 32}, {"B1", 1, 32}, {"D1", 5, 32}};
    std::vector<Row> manyRows;
    for (int row = 0; row < 3000; ++row) {
        manyRows.push_back({"text " + std::to_string(row), std::nullopt, std::to_string(row) + ".5",
                            std::to_string(row), row % 2 == 0 ? "true" : "false", "2024-03-05T14:30:00"});
    }
    return {
        {"echo", makeBlock(echoInputs, manyRows)},
        {"amount_score", makeBlock({{"AMOUNT", 3, 8}, {"COUNT", 2, 8}}, {{"1.5", "2"}})},
        {"echo", makeBlock(echoInputs, {{"x", "y", "2", "3", "false", std::nullopt}})},
        {"email_check", makeBlock({{"EMAIL", 0, 254}}, {})},
        {"echo", makeBlock(echoInputs, {{"", "", "", "", "", ""}, manyRows[7]})},
    };
}

// The reply the service itself gives the run's block.
inline zxprotocol::RunReply replyOf(const ServiceRun& run) {
    zxprotocol::RunReply reply;
    zxserver::Refusal refusal;
    EXPECT_TRUE(builtIn(run.service).run(run.block, reply, refusal)) << refusal.error.detail;
    return reply;
}

}  // namespace zxtest

#endif
