// The procedure's parameter block as a test hands it over, together with the
// integers it points at: port, block size, time-out, lowest server version
// and the return code. Every other field is null or 0; a fixture sets what
// its calls need. The request points into the record, so the record is
// neither copied nor moved.
#ifndef ZXTEST_REQUEST_RECORD_H
#define ZXTEST_REQUEST_RECORD_H

#include <cstdint>

#include "zxsrv.h"

namespace zxtest {

struct RequestRecord {
    RequestRecord() = default;
    RequestRecord(const RequestRecord&) = delete;
    RequestRecord& operator=(const RequestRecord&) = delete;

    int32_t port = 8080;
    int32_t blockSize = 0;
    int32_t timeout = 30;
    int32_t minimumVersion = 9;
    int32_t returnCode = -1;
    ServiceRequest request{
        .serviceName = nullptr,
        .serverUrl = nullptr,
        .port = &port,
        .blockSize = &blockSize,
        .timeout = &timeout,
        .userName = nullptr,
        .password = nullptr,
        .trimText = 0,
        .allowAbsentColumns = 0,
        .inputTable = nullptr,
        .outputTable = nullptr,
        .returnCode = &returnCode,
        .listFields = 0,
        .suppressListLog = 0,
        .macroText = nullptr,
        .minServerVersion = &minimumVersion,
    };
};

}  // namespace zxtest

#endif
