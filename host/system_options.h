// The stand-in host's system options and environment.
//
// Option names are looked up without regard to case. An option that was
// never set reports 0x8000600A, one set to the empty text 0x8000600D: the
// two "no value" statuses. A fetch copies at most the offered capacity and
// always reports the value's full length.
//
// The environment is the host's own table of variables; when the host is
// told to, variables that are not in the table are read from the process
// environment.
//
// Safe for calls on several threads at once: every routine of the module
// reads, and reads run side by side under a shared lock; a change takes the
// lock alone. The process environment is read with getenv: whoever changes
// it (setenv) does so before any call starts.
#ifndef ZXHOST_SYSTEM_OPTIONS_H
#define ZXHOST_SYSTEM_OPTIONS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace zxhost {

class SystemOptions {
public:
    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;

    void setEnvironment(std::string_view name, std::string_view value);
    void unsetEnvironment(std::string_view name);
    void readProcessEnvironment(bool enabled) noexcept;
    std::optional<std::string> environment(std::string_view name) const;

    // Copies the option's value into buffer (capacity *length on entry) and
    // sets *length to the value's full length. 0, or a "no value" status.
    int32_t fetch(const char* name, int32_t nameLength, char* buffer, int32_t* length) const;
    // Copies the variable's value into buffer (at most capacity bytes) and
    // sets *length to its full length. 0 when the variable exists.
    int32_t fetchEnvironment(const char* name, int32_t nameLength, char* buffer, int32_t capacity,
                             int32_t* length) const;

private:
    mutable std::shared_mutex mutex_;  // guards everything below
    std::map<std::string, std::string> options_;
    std::map<std::string, std::string> environment_;
    bool processEnvironment_ = false;
};

}  // namespace zxhost

#endif
