/*
 * Carries one procedure call from request to return code. The request's values are copied into a
 * ProcedureCall, whose state then passes through each step and collects the connector, versions,
 * counts, arrays and vectors. The information connection is opened, used for the checks and the
 * mode's prepare, and closed before the mode's work begins. A failure up to that point ends in
 * finishEarly; once work has run, finishLate cleans up whatever its result.
 */
#include "module/procedure.h"

#include <cstring>

#include "columns/column_array.h"
#include "module/masked_url.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/text_literal.h"
#include "settings/macro_list.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

int32_t readInteger(const int32_t* value) { return value != nullptr ? *value : 0; }
const char* readText(const char* text) { return text != nullptr ? text : ""; }

RequestValues readRequestValues(const ServiceRequest& request) {
    return RequestValues{readText(request.serviceName), readText(request.serverUrl), readInteger(request.port),
                         readInteger(request.blockSize),  readInteger(request.timeout),
                         readInteger(request.minServerVersion)};
}

// The TLS connector is asked for when the first eight characters are
// exactly "https://"; a shorter URL never is.
constexpr TextLiteral tlsScheme = "https://";

// The comparison stops at a terminator, so a URL shorter than eight characters, including the ""
// that stands for a null one, is not read past its end.
bool asksForTls(const char* serverUrl) {
    return std::strncmp(serverUrl, tlsScheme.text, static_cast<size_t>(tlsScheme.length)) == 0;
}

// A status without a message of its own is logged with its number.
void logVersionStatus(int32_t status) {
    switch (status) {
        case connectorUnreachable: host::xpmlog(messageSet, messageServerUnreachable); break;
        case connectorRefused: host::xpmlog(messageSet, messageCredentialsRefused); break;
        case connectorBadReply: host::xpmlog(messageSet, messageReplyNotUnderstood); break;
        default: host::xpmlog(messageSet, messageVersionUnreadable, int64_t{status}); break;
    }
}

int32_t transcodeFlagsFor(int32_t transcodingOption) {
    switch (transcodingOption) {
        case 1: return 2;
        case 2: return 4;
        default: return 0;
    }
}

// Everything done on the open information connection; returns the code.
int32_t readServiceInformation(ProcedureCall& call, const ProcedureMode& mode) {
    const RequestValues& values = call.values;
    CallState& state = call.state;
    Connector* connector = state.connector;
    connector->infoSetTimeout(connector, int64_t{values.timeout});
    connector->infoPrepare(connector);
    // Name and password come straight from the request, without readText, so a null pointer is
    // passed on as null. They are set before the version query, which can already report refused
    // credentials.
    connector->infoSetCredentials(connector, call.request.userName, call.request.password);

    int32_t status =
        connector->infoGetServerVersion(connector, nullptr, nullptr, &state.serverMajor, &state.serverMinor, nullptr);
    if (status != 0) {
        logVersionStatus(status);
        return returnServiceFailed;
    }
    // Only the major number is compared: with a minimum of 9, version 9.0 passes and 8.5 does not.
    // A null pointer in the request reads as 0, which sets no real minimum.
    if (state.serverMajor < values.minServerVersion) {
        MaskedUrl url(values.serverUrl);
        host::xpmlog(messageSet, messageServerTooOld, int64_t{state.serverMajor}, int64_t{state.serverMinor},
                     url.text(), int64_t{values.port});
        return returnServiceFailed;
    }
    if (connector->infoGetColumnCounts(connector, values.serviceName, &state.inputCount, &state.outputCount) != 0) {
        printBxgError(connector);
        return returnServiceFailed;
    }
    state.transcodeFlags = transcodeFlagsFor(getTranscodingOption());
    // Comes last because prepare reads the versions, counts and transcode flags stored above and
    // still needs the open connection; list mode, for example, sizes its input array from
    // inputCount.
    return mode.prepare(call) ? returnFinished : returnTableFailed;
}

// Opens the information connection, works on it and closes it again,
// whether or not it opened.
int32_t serviceInformation(ProcedureCall& call, const ProcedureMode& mode) {
    Connector* connector = call.state.connector;
    int32_t code;
    if (connector->infoOpen(connector, call.values.serverUrl, int64_t{call.values.port}) != 0) {
        logConnectFailed(call.values);
        code = returnServiceFailed;
    } else {
        code = readServiceInformation(call, mode);
    }
    connector->infoClose(connector);
    return code;
}

void releaseBindings(CallState& state) {
    freeColumnArray(state.inputColumns);
    freeColumnArray(state.outputColumns);
    state.inputColumns = nullptr;
    state.outputColumns = nullptr;
}

// Either vector may still be null here, since a call can fail before prepare has opened one.
void terminateVectors(CallState& state) {
    if (state.inputVector != nullptr) host::xvgett(state.inputVector);
    if (state.outputVector != nullptr) host::xvputt(state.outputVector);
    state.inputVector = nullptr;
    state.outputVector = nullptr;
}

// The caller may pass no place for the code. Both finish functions call this last, so
// state.returnCode must be set before they run.
void writeReturnCode(const ProcedureCall& call) {
    if (call.request.returnCode != nullptr) *call.request.returnCode = call.state.returnCode;
}

// After a failure before the mode's work: the connector is released directly.
void finishEarly(ProcedureCall& call) {
    CallState& state = call.state;
    releaseBindings(state);
    terminateVectors(state);
    // The connector is null here when loading it failed.
    if (state.connector != nullptr) state.connector->release(state.connector);
    state.connector = nullptr;
    writeReturnCode(call);
}

// After the mode's work, whether it succeeded or not.
void finishLate(ProcedureCall& call) {
    CallState& state = call.state;
    releaseBindings(state);
    freeMacroList(state.macroList, state.macroCount);
    state.macroList = nullptr;
    terminateVectors(state);
    // The connector goes back together with the extras that zxsrvLoadExt filled in, instead of
    // through its own release as in finishEarly.
    zxsrvUnloadExt(state.connector, state.extras);
    state.connector = nullptr;
    state.extras = nullptr;
    writeReturnCode(call);
}

}  // namespace

void logConnectFailed(const RequestValues& values) noexcept {
    MaskedUrl url(values.serverUrl);
    host::xpmlog(messageSet, messageConnectFailed, url.text(), int64_t{values.port});
}

void runProcedure(const ServiceRequest* request, const ProcedureModes& modes) noexcept {
    if (request == nullptr) return;
    // The call keeps a reference to the request, not a copy, so the request must stay valid until
    // the call ends.
    ProcedureCall call{*request, readRequestValues(*request), CallState{}};
    CallState& state = call.state;
    const ProcedureMode& mode = request->listFields != 0 ? modes.list : modes.run;

    state.connector = zxsrvLoadExt(&state.extras, asksForTls(call.values.serverUrl) ? 1 : 0);
    if (state.connector == nullptr) {
        host::xpmlog(messageSet, messageConnectorNotLoaded, "jwcnx");
        state.returnCode = returnServiceFailed;
        finishEarly(call);
        return;
    }
    zxsrvCheckAndLoadIWA(state.connector);
    // The connection is closed again when this returns, so the work below starts without it.
    state.returnCode = serviceInformation(call, mode);
    if (state.returnCode != returnFinished) {
        finishEarly(call);
        return;
    }
    state.returnCode = mode.work(call);
    finishLate(call);
}

}  // namespace zxsrv
