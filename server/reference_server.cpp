/*
 * Owns the server's shared state and brings its listeners up and down as one unit. start() checks
 * the options, installs a user directory, binds the fronts and only then reports ready; stop()
 * clears readiness first and then takes the fronts down. The HTTP, HTTPS and wireline fronts work
 * through one shared context, so they use the same handler, log, metrics and login throttle. One
 * mutex puts start, stop, stopAccepting and reload in sequence, and a null front pointer means
 * that listener is not running.
 */
#include "server/reference_server.h"

#include <csignal>
#include <mutex>

#include "server/access_log.h"
#include "server/health_endpoints.h"
#include "server/http_front.h"
#include "server/login_throttle.h"
#include "server/metrics_front.h"
#include "server/request_handler.h"
#include "server/service_catalog.h"
#include "server/sockets.h"
#include "server/users.h"
#include "server/users_reload.h"
#include "server/wireline_front.h"

namespace zxserver {

// Declaration order matters here: context refers to members declared above it, and the fronts come
// last so that they are destroyed before the state they use.
struct ReferenceServer::State {
    // The later initialisers read the member options, because serverOptions has already been moved
    // from; options must therefore stay the first member.
    explicit State(ServerOptions serverOptions)
        : options(std::move(serverOptions)),
          handler(builtInCatalog(), options.limits, options.version),
          log(options.accessLog, options.accessLogFormat),
          metrics(handler.catalog().names()),
          logins(options.loginLimits, &log, &metrics),
          context{options, handler, usersOf(options, users, noUsers), log, &logins, &metrics, &readiness} {}

    bool startFronts(std::string& reason);
    void stopFronts();

    // Without a users file nothing can change who is served: the fronts look
    // at a directory that stays empty, with no snapshot to take per request.
    static UserSource usersOf(const ServerOptions& options, const Reloadable<UserDirectory>& users,
                              const UserDirectory& noUsers) {
        return options.usersFile.empty() ? UserSource(noUsers) : UserSource(users);
    }

    ServerOptions options;
    RequestHandler handler;
    // Starts with an empty directory, so a reader finds one even before start() has loaded a file.
    Reloadable<UserDirectory> users{std::make_shared<UserDirectory>()};
    const UserDirectory noUsers;
    AccessLog log;
    ServerMetrics metrics;
    Readiness readiness;  // set once every listener is bound, cleared when the stop begins
    LoginThrottle logins;
    FrontContext context;

    std::mutex mutex;  // start, stop and reload
    std::unique_ptr<HttpFront> http;
    std::unique_ptr<HttpFront> https;
    std::unique_ptr<WirelineFront> wireline;
    std::unique_ptr<MetricsFront> metricsFront;  // started first and stopped last: it tells the stop under way
};

ReferenceServer::ReferenceServer(ServerOptions options) : state_(std::make_unique<State>(std::move(options))) {}

ReferenceServer::~ReferenceServer() { stop(); }

bool ReferenceServer::start(std::string& reason) {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    // stopAccepting() leaves these pointers set, so a start after it is refused until stop() has
    // reset them.
    if (state.http || state.https || state.wireline || state.metricsFront) {
        reason = "the server is running already";
        return false;
    }
    const ServerOptions& options = state.options;
    if (options.usersFile.empty()) {
        state.users.replace(std::make_shared<UserDirectory>());
        if (!isLoopbackListenAddress(options.listenAddress)) {
            reason = "without a users file the server listens on loopback addresses only, not on " +
                     options.listenAddress;
            return false;
        }
    } else {
        // Loads into a fresh directory and swaps it in only on success, so a failed load leaves
        // the previous one in place.
        auto loaded = std::make_shared<UserDirectory>();
        if (!loaded->load(options.usersFile, reason)) return false;
        state.users.replace(std::move(loaded));
    }
    // Tests >= 0 because port 0 asks for a free port and needs the two files as well; only a
    // negative port turns HTTPS off.
    if (options.httpsPort >= 0 && (options.certificateFile.empty() || options.keyFile.empty())) {
        reason = "HTTPS needs a certificate file and a key file";
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A failure can come halfway: if the HTTPS port is taken, the metrics and HTTP fronts may
    // already be serving. stopFronts() takes those down and resets the pointers, so a later
    // start() is not refused as already running.
    if (!state.startFronts(reason)) {
        state.stopFronts();
        return false;
    }
    state.readiness.set(true);
    return true;
}

// Each front is stored in its member before its start() is called, so stopFronts() also cleans up
// the one that failed. The metrics front comes first and can answer "not ready" while the others
// are still binding.
bool ReferenceServer::State::startFronts(std::string& reason) {
    if (options.metricsPort >= 0) {
        metricsFront = std::make_unique<MetricsFront>(options, metrics, readiness);
        if (!metricsFront->start(options.metricsPort, reason)) return false;
    }
    if (options.httpPort >= 0) {
        http = std::make_unique<HttpFront>(context, false);
        if (!http->start(options.httpPort, reason)) return false;
    }
    if (options.httpsPort >= 0) {
        https = std::make_unique<HttpFront>(context, true);
        if (!https->start(options.httpsPort, reason)) return false;
    }
    if (options.wirelinePort >= 0) {
        wireline = std::make_unique<WirelineFront>(context);
        if (!wireline->start(options.wirelinePort, reason)) return false;
    }
    return true;
}

// Works with whichever fronts exist, so it serves a partial start, a full stop and a repeated stop
// alike.
void ReferenceServer::State::stopFronts() {
    if (http) http->stop();
    if (https) https->stop();
    if (wireline) wireline->stop();
    if (metricsFront) metricsFront->stop();
    http.reset();
    https.reset();
    wireline.reset();
    metricsFront.reset();
}

void ReferenceServer::stop() {
    std::lock_guard lock(state_->mutex);
    state_->readiness.set(false);
    state_->stopFronts();
}

// Keeps the front objects, so requests under way continue and the port getters still answer. The
// metrics front is left alone, which lets a probe go on reading the cleared readiness.
void ReferenceServer::stopAccepting() {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    state.readiness.set(false);
    if (state.http) state.http->stopAccepting();
    if (state.https) state.https->stopAccepting();
    if (state.wireline) state.wireline->stopAccepting();
}

// The metrics front alone does not count as running, since it uses neither the users file nor the
// certificate. Holding the mutex keeps stop() from destroying the HTTPS front during its reload.
std::vector<std::string> ReferenceServer::reload() {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    std::vector<std::string> lines;
    bool running = state.http || state.https || state.wireline;
    if (!running) return lines;
    if (!state.options.usersFile.empty()) lines.push_back(reloadUsers(state.users, state.options.usersFile));
    if (state.https) lines.push_back(state.https->reloadCertificate());
    return lines;
}

// The port getters ask the front rather than the options, so a configured 0 yields the port really
// bound; after stop() they return -1, as for a listener that is off.
int ReferenceServer::httpPort() const { return state_->http ? state_->http->port() : -1; }
int ReferenceServer::wirelinePort() const { return state_->wireline ? state_->wireline->port() : -1; }
int ReferenceServer::httpsPort() const { return state_->https ? state_->https->port() : -1; }
int ReferenceServer::metricsPort() const { return state_->metricsFront ? state_->metricsFront->port() : -1; }

void ReferenceServer::failNextRuns(int count, int status, std::optional<int> retryAfterSeconds) {
    state_->handler.failNextRuns(count, status, retryAfterSeconds);
}

std::vector<std::string> ReferenceServer::blockIds() const { return state_->handler.blockIds(); }

int64_t ReferenceServer::requestCount() const { return state_->handler.requestCount(); }

std::size_t ReferenceServer::httpConnectionsServed() const {
    return state_->http ? state_->http->connectionsServed() : 0;
}

}  // namespace zxserver
