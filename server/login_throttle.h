// Back-off after failed logins, shared by every front (HTTP, HTTPS and
// wireline count together). Failures are counted per user name and per peer
// address; once either has failuresAllowed of them, attempts for that user,
// or from that peer, are refused without looking at the password until a
// back-off has passed. The back-off starts at backoffMilliseconds and doubles
// with each further failure, up to longestBackoffSeconds. A success clears
// the counts of its user and its peer, and failures that lie forgetSeconds
// back, with no back-off under way, are forgotten.
//
// The table of counts holds at most LoginLimits::trackedEntries names and
// addresses: a full table drops the entry whose last failure is oldest,
// passing over the few oldest that are backing off, so that a peer cycling
// through names or addresses neither grows the table nor, cheaply, frees the
// user it is guessing at. Names no user can have (validUserName in
// server/users.h) are counted together, as one name.
#ifndef ZXSERVER_LOGIN_THROTTLE_H
#define ZXSERVER_LOGIN_THROTTLE_H

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/access_log.h"
#include "server/reference_server.h"
#include "server/server_metrics.h"
#include "server/service.h"

namespace zxserver {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // log (may be null) receives one line when a user or a peer starts
    // backing off, and metrics (may be null) count it.
    explicit LoginThrottle(const LoginLimits& limits, AccessLog* log = nullptr, ServerMetrics* metrics = nullptr);

    // How long attempts for user from peer must still wait: zero when they
    // may go ahead.
    std::chrono::milliseconds holdFor(std::string_view user, std::string_view peer, Clock::time_point now = Clock::now());
    // A refused password (or proof); form ("http", "wireline" …) is for the log.
    void recordFailure(std::string_view user, std::string_view peer, std::string_view form,
                       Clock::time_point now = Clock::now());
    void recordSuccess(std::string_view user, std::string_view peer);

    // Names and addresses counted now.
    std::size_t entries() const;

private:
    struct Entry {
        std::string key;
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point holdUntil;  // past: no back-off
    };
    using Entries = std::list<Entry>;  // oldest last failure first

    std::chrono::milliseconds backoffAfter(int failures) const;
    // Failures counted so long ago, with no back-off under way, that they start afresh.
    bool stale(const Entry& entry, Clock::time_point now) const;
    std::chrono::milliseconds remaining(std::string_view key, Clock::time_point now) const;
    // Counts one failure of key; true when it starts backing off with it.
    bool countFailure(const std::string& key, Clock::time_point now, std::chrono::milliseconds& backoff);
    void makeRoom(Clock::time_point now);
    void forget(const std::string& key);
    void logStart(std::string_view user, std::string_view peer, std::string_view form, std::string_view which,
                  std::chrono::milliseconds backoff);

    const LoginLimits limits_;
    AccessLog* const log_;
    ServerMetrics* const metrics_;
    mutable std::mutex mutex_;
    Entries entries_;
    std::unordered_map<std::string, Entries::iterator> byKey_;
};

// The seconds a client is told to wait (Retry-After): whole, rounded up, at least 1.
int retryAfterSeconds(std::chrono::milliseconds hold);
// The refusal of an attempt while backing off: 429, with that Retry-After.
Refusal loginBackoffRefusal(std::chrono::milliseconds hold);

}  // namespace zxserver

#endif
