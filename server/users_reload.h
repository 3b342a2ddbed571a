// The users file read again on SIGHUP: a file that loads replaces the
// directory for the logins to come (connections already authenticated, and
// requests under way, keep what they started with); one that does not
// leaves the old directory in place.
#ifndef ZXSERVER_USERS_RELOAD_H
#define ZXSERVER_USERS_RELOAD_H

#include <string>

#include "server/reloadable.h"
#include "server/users.h"

namespace zxserver {

// "users: 3 -> 4 (added alice; removed bob; new password for carol)", or
// "users: unchanged (3)"; names only, never a verifier.
std::string describeUserChange(const UserDirectory& before, const UserDirectory& after);

// The line to log: the change, or "users: the users file PATH is refused,
// the old users are kept: REASON". The new directory keeps the old one's
// stand-in secret, so that a stranger's challenge is the same after a reload
// as before it (a change would tell strangers from users).
std::string reloadUsers(Reloadable<UserDirectory>& users, const std::string& path);

}  // namespace zxserver

#endif
