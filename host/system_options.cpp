/*
 * Keeps two tables of named texts under one shared mutex: options, whose names are folded to upper
 * case on each access, and environment variables, whose names are matched exactly. The fetch
 * methods turn raw name pointers and caller buffers into calls of the lookup methods. Those return
 * copies, so the lock is already released when bytes go into the caller's buffer.
 */
#include "host/system_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace zxhost {

namespace {

constexpr int32_t environmentMissing = hostStatusNoValue;

std::string upperCase(std::string_view name) {
    std::string result(name);
    for (char& character : result) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return result;
}

std::string_view nameOf(const char* name, int32_t length) {
    // A null pointer or a length of 0 or less becomes the empty name, which is then looked up like
    // another.
    if (name == nullptr || length <= 0) return {};
    return std::string_view(name, static_cast<std::size_t>(length));
}

// Copies at most capacity bytes of value and reports its full length.
void copyValue(const std::string& value, char* buffer, int32_t capacity, int32_t* length) {
    int32_t full = static_cast<int32_t>(value.size());
    if (buffer != nullptr && capacity > 0) {
        // No terminating zero is added. A value of 10 bytes with a capacity of 4 gives 4 bytes and
        // a length of 10, which tells the caller that it was cut.
        std::memcpy(buffer, value.data(), static_cast<std::size_t>(std::min(full, capacity)));
    }
    if (length != nullptr) *length = full;
}

}  // namespace

void SystemOptions::set(std::string_view name, std::string_view value) {
    std::unique_lock lock(mutex_);
    options_[upperCase(name)] = value;
}

void SystemOptions::unset(std::string_view name) {
    std::unique_lock lock(mutex_);
    options_.erase(upperCase(name));
}

void SystemOptions::readProcessEnvironment(bool enabled) noexcept {
    std::unique_lock lock(mutex_);
    processEnvironment_ = enabled;
}

std::optional<std::string> SystemOptions::get(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto found = options_.find(upperCase(name));
    if (found == options_.end()) return std::nullopt;
    return found->second;
}

void SystemOptions::setEnvironment(std::string_view name, std::string_view value) {
    std::unique_lock lock(mutex_);
    environment_[std::string(name)] = value;
}

void SystemOptions::unsetEnvironment(std::string_view name) {
    std::unique_lock lock(mutex_);
    environment_.erase(std::string(name));
}

std::optional<std::string> SystemOptions::environment(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto found = environment_.find(std::string(name));
    // An entry in the table, even an empty one, hides the process variable of the same name.
    if (found != environment_.end()) return found->second;
    if (processEnvironment_) {
        if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
    }
    return std::nullopt;
}

int32_t SystemOptions::fetch(const char* name, int32_t nameLength, char* buffer, int32_t* length) const {
    std::optional<std::string> value = get(nameOf(name, nameLength));
    if (!value || value->empty()) {
        if (length != nullptr) *length = 0;
        return value ? hostStatusEmptyValue : hostStatusNoValue;
    }
    // The capacity is read from *length before copyValue overwrites it with the full length. A
    // null length counts as capacity 0.
    copyValue(*value, buffer, length != nullptr ? *length : 0, length);
    return 0;
}

int32_t SystemOptions::fetchEnvironment(const char* name, int32_t nameLength, char* buffer, int32_t capacity,
                                        int32_t* length) const {
    std::optional<std::string> value = environment(nameOf(name, nameLength));
    // Unlike in fetch, a variable that exists but is empty succeeds with length 0, and a missing
    // one leaves *length untouched.
    if (!value) return environmentMissing;
    copyValue(*value, buffer, capacity, length);
    return 0;
}

}  // namespace zxhost
