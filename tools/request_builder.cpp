/*
 * buildRequest() settles the connection values from the flags, asking the module's defaults where
 * a flag is unset, and request() lays the fields out as a ServiceRequest that points into them.
 * When embeddedServer is set, the URL is still empty and the port 0, so useEmbeddedServer() comes
 * between the two. exitStatusFor() turns the procedure's return code into zxrun's exit status.
 */
#include "tools/request_builder.h"

#include <utility>

#include "tools/input_error.h"

namespace zxrun {

RequestFields buildRequest(const RequestFlags& flags, SecretText password, const ModuleDefaults& defaults) {
    RequestFields fields;
    fields.serviceName = flags.service;
    if (flags.server) {
        fields.serverUrl = defaults.fullHost(*flags.server);
    } else if (defaults.hostOptionSet()) {
        fields.serverUrl = defaults.defaultHostUrl();
    } else {
        fields.embeddedServer = true;
        // Neither --server nor the host option names a server here, so a given port would have
        // nothing to apply to.
        if (flags.port) {
            throw InputError("--port names a port of a server; give the server with --server or the ZXSRVHOST option");
        }
    }
    if (!fields.embeddedServer) fields.port = flags.port ? *flags.port : defaults.defaultPort();
    fields.blockSize = flags.blockSize;
    fields.timeout = flags.timeout ? *flags.timeout : defaults.defaultTimeout();
    fields.userName = flags.user;
    fields.password = std::move(password);
    fields.trimText = flags.trimText;
    fields.allowAbsentColumns = flags.allowAbsentColumns;
    fields.listFields = flags.listFields;
    // Quiet takes effect only together with the list command; on its own it changes nothing in the
    // request.
    fields.suppressListLog = flags.listFields && flags.quiet;
    fields.macroText = flags.macros;
    fields.minServerVersion = flags.minServerVersion ? *flags.minServerVersion : defaults.supportedServerVersion();
    return fields;
}

// Call this before request(): assigning the URL may move its characters, which would leave an
// earlier request with a dangling pointer.
void RequestFields::useEmbeddedServer(const std::string& url, int32_t embeddedPort) {
    serverUrl = url;
    port = embeddedPort;
}

ServiceRequest RequestFields::request(HostTable* inputTable, HostTable* outputTable, int32_t* returnCode) const {
    ServiceRequest request{};
    request.serviceName = serviceName.c_str();
    request.serverUrl = serverUrl.c_str();
    request.port = &port;
    request.blockSize = &blockSize;
    request.timeout = &timeout;
    request.userName = userName.c_str();
    request.password = password.c_str();
    request.trimText = trimText ? 1 : 0;
    request.allowAbsentColumns = allowAbsentColumns ? 1 : 0;
    request.inputTable = inputTable;
    request.outputTable = outputTable;
    request.returnCode = returnCode;
    request.listFields = listFields ? 1 : 0;
    request.suppressListLog = suppressListLog ? 1 : 0;
    // Absent macros give null, while an empty text gives a pointer to an empty string.
    request.macroText = macroText ? macroText->c_str() : nullptr;
    request.minServerVersion = &minServerVersion;
    return request;
}

int exitStatusFor(int32_t returnCode) {
    switch (returnCode) {
        case returnFinished:
            return 0;
        case returnServiceFailed:
            return 12;
        case returnListingMemory:
            return 16;
        case returnTableFailed:
            return 20;
        default:
            return 1;
    }
}

}  // namespace zxrun
