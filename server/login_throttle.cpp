#include "server/login_throttle.h"

#include <algorithm>
#include <optional>

#include "server/users.h"

namespace zxserver {

namespace {

// How many of the oldest entries a full table passes over, looking for one
// that is not backing off, before it drops the oldest anyway.
constexpr int passedOver = 32;

// A name no user can have (longer than a user name may be, or with a blank
// or ":") is refused whatever the password: all such names share one count,
// so that a flood of long names (up to a header's or a hello's size each)
// cannot fill the table with their bytes, or spread its failures over names.
std::string userKey(std::string_view user) {
    std::string reason;
    if (!validUserName(user, reason)) return "user, not a user's name";
    return "user " + std::string(user);
}

std::string peerKey(std::string_view peer) { return "peer " + std::string(peer); }

}  // namespace

int retryAfterSeconds(std::chrono::milliseconds hold) {
    auto seconds = (hold.count() + 999) / 1000;
    return static_cast<int>(std::clamp<int64_t>(seconds, 1, 1 << 30));
}

Refusal loginBackoffRefusal(std::chrono::milliseconds hold) {
    int seconds = retryAfterSeconds(hold);
    Refusal refusal = makeRefusal(429, "Too many requests",
                                  "logins are backing off after failed attempts; try again in " +
                                      std::to_string(seconds) + " s");
    refusal.retryAfterSeconds = seconds;
    return refusal;
}

LoginThrottle::LoginThrottle(const LoginLimits& limits, AccessLog* log, ServerMetrics* metrics)
    : limits_(limits), log_(log), metrics_(metrics) {}

std::chrono::milliseconds LoginThrottle::backoffAfter(int failures) const {
    const int64_t longest = int64_t{std::max(limits_.longestBackoffSeconds, 0)} * 1000;
    int64_t backoff = std::min<int64_t>(limits_.backoffMilliseconds, longest);
    for (int beyond = failures - std::max(limits_.failuresAllowed, 1); beyond > 0 && backoff < longest; --beyond) {
        backoff = std::min(backoff * 2, longest);
    }
    return std::chrono::milliseconds(backoff);
}

bool LoginThrottle::stale(const Entry& entry, Clock::time_point now) const {
    if (limits_.forgetSeconds <= 0 || entry.holdUntil > now) return false;
    return now - entry.lastFailure >= std::chrono::seconds(limits_.forgetSeconds);
}

std::chrono::milliseconds LoginThrottle::remaining(std::string_view key, Clock::time_point now) const {
    auto found = byKey_.find(std::string(key));
    if (found == byKey_.end() || found->second->holdUntil <= now) return std::chrono::milliseconds(0);
    // Rounded up: a hold of a fraction of a millisecond is still a hold.
    return std::chrono::ceil<std::chrono::milliseconds>(found->second->holdUntil - now);
}

std::chrono::milliseconds LoginThrottle::holdFor(std::string_view user, std::string_view peer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return std::max(remaining(userKey(user), now), remaining(peerKey(peer), now));
}

bool LoginThrottle::countFailure(const std::string& key, Clock::time_point now, std::chrono::milliseconds& backoff) {
    auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        makeRoom(now);
        entries_.push_back(Entry{key, 0, now, Clock::time_point()});
        found = byKey_.emplace(key, std::prev(entries_.end())).first;
    } else {
        entries_.splice(entries_.end(), entries_, found->second);  // now the latest failure
    }
    Entry& entry = *found->second;
    if (stale(entry, now)) entry.failures = 0;  // a typo long ago does not count towards today's limit
    ++entry.failures;
    entry.lastFailure = now;
    if (entry.failures < std::max(limits_.failuresAllowed, 1)) return false;
    backoff = backoffAfter(entry.failures);
    entry.holdUntil = now + backoff;
    // Logged once, when a run of failures first reaches the limit; the
    // doubled back-offs after it are not.
    return entry.failures == std::max(limits_.failuresAllowed, 1);
}

void LoginThrottle::makeRoom(Clock::time_point now) {
    const std::size_t most = std::max<std::size_t>(limits_.trackedEntries, 1);
    while (entries_.size() >= most) {
        auto victim = entries_.begin();
        auto candidate = entries_.begin();
        for (int looked = 0; looked < passedOver && candidate != entries_.end(); ++looked, ++candidate) {
            if (candidate->holdUntil <= now) {
                victim = candidate;
                break;
            }
        }
        byKey_.erase(victim->key);
        entries_.erase(victim);
    }
}

void LoginThrottle::recordFailure(std::string_view user, std::string_view peer, std::string_view form,
                                  Clock::time_point now) {
    if (limits_.backoffMilliseconds <= 0) return;  // no back-off: nothing to count
    std::chrono::milliseconds userBackoff{0}, peerBackoff{0};
    bool userStarts = false, peerStarts = false;
    {
        std::lock_guard lock(mutex_);
        userStarts = countFailure(userKey(user), now, userBackoff);
        peerStarts = countFailure(peerKey(peer), now, peerBackoff);
    }
    if (userStarts) logStart(user, peer, form, "of this user", userBackoff);
    if (peerStarts) logStart(user, peer, form, "from this peer", peerBackoff);
    if (std::optional<Front> front = metrics_ ? frontNamed(form) : std::nullopt) {
        if (userStarts) metrics_->loginBackoffStarted(*front);
        if (peerStarts) metrics_->loginBackoffStarted(*front);
    }
}

void LoginThrottle::forget(const std::string& key) {
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return;
    entries_.erase(found->second);
    byKey_.erase(found);
}

void LoginThrottle::recordSuccess(std::string_view user, std::string_view peer) {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return;
    forget(userKey(user));
    forget(peerKey(peer));
}

std::size_t LoginThrottle::entries() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void LoginThrottle::logStart(std::string_view user, std::string_view peer, std::string_view form,
                             std::string_view which, std::chrono::milliseconds backoff) {
    if (!log_ || !log_->enabled()) return;
    AccessRecord record;
    record.peer = std::string(peer);
    record.form = std::string(form);
    record.request = "login back-off: " + std::to_string(std::max(limits_.failuresAllowed, 1)) + " failed logins " +
                     std::string(which) + ", attempts refused for " + std::to_string(backoff.count()) + " ms";
    record.status = 429;
    record.user = std::string(user);
    record.event = "login back-off";
    log_->write(record);
}

}  // namespace zxserver
