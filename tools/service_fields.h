// The service's input fields as its description gives them (name, type
// code, length), taken from the connector's answers to the procedure
// (tools/counting_connector.h), for zxrun to compare the input with.
#ifndef ZXRUN_SERVICE_FIELDS_H
#define ZXRUN_SERVICE_FIELDS_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zxrun {

struct ServiceField {
    std::string name;
    int32_t type = 0;    // the service's field type code (fieldString ... fieldDateTime)
    int32_t length = 0;  // for text fields, the most bytes a value may have
};

struct ServerVersionSeen {
    int32_t major = 0;
    int32_t minor = 0;
};

// The first complete description any call of the run read, and the
// server's version; the calls of a run all describe the same service of the
// same server. Safe from several threads at once.
class ServiceFieldStore {
public:
    void offer(const std::vector<ServiceField>& fields) {
        std::lock_guard lock(mutex_);
        if (!fields_) fields_ = fields;
    }
    void offerVersion(ServerVersionSeen version) {
        std::lock_guard lock(mutex_);
        if (!version_) version_ = version;
    }
    std::optional<std::vector<ServiceField>> fields() const {
        std::lock_guard lock(mutex_);
        return fields_;
    }
    std::optional<ServerVersionSeen> version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<ServiceField>> fields_;
    std::optional<ServerVersionSeen> version_;
};

}  // namespace zxrun

#endif
