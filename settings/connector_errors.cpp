// Logging a connector's last error as message 113: a prefix that names the
// connection ("LVC" run, "BXG" information), the message text and the
// detail text, a blank standing for each text that is missing.
#include "platform/host.h"
#include "platform/messages.h"
#include "zxsrv.h"

namespace {

using ErrorOperation = int32_t (*)(Connector*, const char**, const char**);

void logConnectorError(Connector* connector, ErrorOperation getError, const char* prefix) {
    const char* message = nullptr;
    const char* detail = nullptr;
    if (connector != nullptr && getError != nullptr) getError(connector, &message, &detail);
    const char* shownDetail = (message == nullptr || detail == nullptr) ? " " : detail;
    const char* shownMessage = message == nullptr ? " " : message;
    zxsrv::host::xpmlog(messageSet, messageConnectorError, prefix, shownMessage, shownDetail);
}

}  // namespace

extern "C" void printLvcError(Connector* connector) {
    logConnectorError(connector, connector != nullptr ? connector->runGetError : nullptr, "LVC");
}

extern "C" void printBxgError(Connector* connector) {
    logConnectorError(connector, connector != nullptr ? connector->infoGetError : nullptr, "BXG");
}
