// The frame of one procedure call: loading the connector, the information
// connection (version check, field counts, the mode's preparation), the
// mode's work and the release of everything. The two modes, running the
// service and listing its fields, plug into the frame through ProcedureMode.
#ifndef ZXSRV_MODULE_PROCEDURE_H
#define ZXSRV_MODULE_PROCEDURE_H

#include <cstdint>

#include "columns/columns.h"
#include "module/service_request.h"
#include "platform/connector.h"
#include "platform/host.h"

namespace zxsrv {

// The request's four integers, read once at entry (a null pointer reads as
// 0), and its two texts that the frame reads (a null text reads as "").
struct RequestValues {
    const char* serviceName;
    const char* serverUrl;
    int32_t port;
    int32_t blockSize;
    int32_t timeout;
    int32_t minServerVersion;
};

// The working state of one call. Every item starts absent.
struct CallState {
    Connector* connector = nullptr;
    ConnectorExtras* extras = nullptr;
    int32_t serverMajor = 0;
    int32_t serverMinor = 0;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
    int32_t transcodeFlags = 0;
    InputColumn* inputColumns = nullptr;
    OutputColumn* outputColumns = nullptr;
    HostVector* inputVector = nullptr;
    HostVector* outputVector = nullptr;
    MacroEntry* macroList = nullptr;
    int64_t macroCount = 0;
    int32_t returnCode = returnFinished;
};

struct ProcedureCall {
    const ServiceRequest& request;
    RequestValues values;
    CallState state;
};

struct ProcedureMode {
    // Runs while the information connection is open; fills the field arrays
    // and vectors of the state. False is a failure (return code 1020);
    // whatever it left in the state is released by the frame.
    bool (*prepare)(ProcedureCall& call);
    // Runs after the information connection is closed; returns the return
    // code. Any macro list it makes stays in the state for the frame to free.
    int32_t (*work)(ProcedureCall& call);
};

struct ProcedureModes {
    ProcedureMode run;
    ProcedureMode list;
};

// Logs that the server could not be reached (message 99) with the request's
// URL, its user information masked, and port.
void logConnectFailed(const RequestValues& values) noexcept;

// The modes zxsrvpl1 uses.
const ProcedureModes& serviceModes() noexcept;

// One whole call of the procedure with the given modes.
void runProcedure(const ServiceRequest* request, const ProcedureModes& modes) noexcept;

}  // namespace zxsrv

#endif
