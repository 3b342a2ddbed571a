// Where the fronts find the users: a directory fixed for the server's life
// (tests, the fuzz target), or the server's reloadable one, which SIGHUP
// replaces. Each login takes the directory current when it starts.
#ifndef ZXSERVER_USER_SOURCE_H
#define ZXSERVER_USER_SOURCE_H

#include <memory>

#include "server/reloadable.h"
#include "server/users.h"

namespace zxserver {

class UserSource {
public:
    // Both implicit: a front is given either. The directory or the
    // reloadable must outlive the source.
    UserSource(const UserDirectory& fixed) : fixed_(&fixed) {}
    UserSource(const Reloadable<UserDirectory>& live) : live_(&live) {}

    // Never null. A fixed directory is not owned: the pointer shares no ownership.
    std::shared_ptr<const UserDirectory> current() const {
        if (live_ != nullptr) return live_->current();
        return std::shared_ptr<const UserDirectory>(std::shared_ptr<const UserDirectory>(), fixed_);
    }

private:
    const UserDirectory* fixed_ = nullptr;
    const Reloadable<UserDirectory>* live_ = nullptr;
};

}  // namespace zxserver

#endif
