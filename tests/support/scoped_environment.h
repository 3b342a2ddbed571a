// An environment variable set (or unset) for a scope, and what was there put
// back after it.
#ifndef ZXTEST_SUPPORT_SCOPED_ENVIRONMENT_H
#define ZXTEST_SUPPORT_SCOPED_ENVIRONMENT_H

#include <cstdlib>
#include <optional>
#include <string>

namespace zxtest {

class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedVariable() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace zxtest

#endif
