// How zxsrvd answers signals once it serves:
//   SIGHUP: the users file and the TLS certificate and key are read again
//     (ReferenceServer::reload); what changed, or why it was refused, is logged.
//   SIGTERM or SIGINT: every listener closes at once, the requests under way
//     finish within the grace, what is left is closed, and the status is 0.
//     A second SIGTERM or SIGINT while stopping stops at once (status 0).
#ifndef ZXSERVER_ZXSRVD_SIGNALS_H
#define ZXSERVER_ZXSRVD_SIGNALS_H

#include <functional>
#include <string>

#include "server/reference_server.h"

namespace zxsrvd {

using LogLine = std::function<void(const std::string&)>;

// Blocks the three signals in the calling thread, before the server starts
// any, so that every thread inherits the mask and only the waits below take them.
void blockServerSignals();

// Answers the signals until the server has stopped; the exit status.
int serveUntilStopped(zxserver::ReferenceServer& server, int graceSeconds, const LogLine& log);

}  // namespace zxsrvd

#endif
