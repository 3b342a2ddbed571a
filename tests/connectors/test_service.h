// The service the in-test servers offer: "pairs", with inputs A (text 20)
// and B (integer) and outputs X (text 20, A's value) and Y (integer, B's
// value). Its results name the outputs in the other order, Y then X, so
// that a connector must match them by name.
#ifndef ZXTEST_TEST_SERVICE_H
#define ZXTEST_TEST_SERVICE_H

#include "protocol/messages.h"

namespace zxtest {

inline zxprotocol::ServiceDescription pairsService() {
    using zxprotocol::Field;
    return zxprotocol::ServiceDescription{"pairs",
                                          {Field{"A", zxprotocol::typeString, 20}, Field{"B", zxprotocol::typeInteger, 8}},
                                          {Field{"X", zxprotocol::typeString, 20}, Field{"Y", zxprotocol::typeInteger, 8}}};
}

// One result row per input row: (B, A).
inline zxprotocol::RunReply answerPairs(const zxprotocol::RunRequest& request) {
    zxprotocol::RunReply reply;
    reply.outputs = {"Y", "X"};
    reply.rows.reset(2);
    for (std::size_t row = 0; row < request.rows.rows(); ++row) {
        reply.rows.addRow();
        if (request.rows.columns() > 1 && request.rows.present(row, 1)) reply.rows.set(0, request.rows.view(row, 1));
        if (request.rows.columns() > 0 && request.rows.present(row, 0)) reply.rows.set(1, request.rows.view(row, 0));
    }
    return reply;
}

}  // namespace zxtest

#endif
