// What the listeners of every wire form share.
#ifndef ZXSERVER_FRONT_CONTEXT_H
#define ZXSERVER_FRONT_CONTEXT_H

#include "server/access_log.h"
#include "server/health_endpoints.h"
#include "server/login_throttle.h"
#include "server/reference_server.h"
#include "server/request_handler.h"
#include "server/user_source.h"

namespace zxserver {

struct FrontContext {
    const ServerOptions& options;
    RequestHandler& handler;
    UserSource users;  // an empty directory: everyone is served
    AccessLog& log;
    LoginThrottle* logins = nullptr;  // failed logins of every front; null: no back-off
    ServerMetrics* metrics = nullptr;  // the counts of GET /metrics; null: nothing counted, no /metrics
    const Readiness* readiness = nullptr;  // null: no /healthz and /readyz
};

}  // namespace zxserver

#endif
