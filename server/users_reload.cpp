/*
 * Loads the users file into a copy of the current directory and puts that copy in place only if
 * the load succeeds, returning one line that tells what came of it. The change is found by
 * comparing the old and new directories name by name, so it can tell that a verifier differs
 * without printing it.
 */
#include "server/users_reload.h"

#include <memory>
#include <vector>

namespace zxserver {

namespace {

// At most this many names are listed for each kind of change; a larger
// change says how many more.
constexpr std::size_t namesListed = 10;

std::string listed(const char* what, const std::vector<std::string>& names) {
    std::string text = what;
    // Of 12 names the first 10 are written out and the rest become "and 2 more"; exactly 10 names
    // get no such ending.
    for (std::size_t index = 0; index < names.size() && index < namesListed; ++index) {
        text += (index == 0 ? " " : ", ") + names[index];
    }
    if (names.size() > namesListed) text += " and " + std::to_string(names.size() - namesListed) + " more";
    return text;
}

}  // namespace

std::string describeUserChange(const UserDirectory& before, const UserDirectory& after) {
    std::vector<std::string> added, removed, changed;
    for (const std::string& name : after.names()) {
        auto old = before.find(name);
        if (!old) {
            added.push_back(name);
        } else if (!(*old == *after.find(name))) {
            changed.push_back(name);
        }
    }
    for (const std::string& name : before.names()) {
        if (!after.find(name)) removed.push_back(name);
    }
    if (added.empty() && removed.empty() && changed.empty()) {
        return "users: unchanged (" + std::to_string(after.size()) + ")";
    }
    std::vector<std::string> parts;
    if (!added.empty()) parts.push_back(listed("added", added));
    if (!removed.empty()) parts.push_back(listed("removed", removed));
    if (!changed.empty()) parts.push_back(listed("new password for", changed));
    std::string text = "users: " + std::to_string(before.size()) + " -> " + std::to_string(after.size()) + " (";
    for (std::size_t index = 0; index < parts.size(); ++index) text += (index == 0 ? "" : "; ") + parts[index];
    return text + ")";
}

std::string reloadUsers(Reloadable<UserDirectory>& users, const std::string& path) {
    std::shared_ptr<const UserDirectory> before = users.current();
    auto after = std::make_shared<UserDirectory>(*before);  // the stand-in secret with it
    std::string reason;
    if (!after->load(path, reason)) return "users: refused, the old users are kept: " + reason;
    // Described before the replace, because the move below gives after away; before keeps the old
    // directory alive for the comparison.
    std::string change = describeUserChange(*before, *after);
    users.replace(std::move(after));
    return change;
}

}  // namespace zxserver
