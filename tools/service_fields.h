// The service's input fields as its description gives them (name, type
// code, length), taken from the connector's answers to the procedure
// (tools/counting_connector.h), for zxrun to compare the input with; and
// the names of its outputs, which kept columns must not have.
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
    void offerOutputNames(const std::vector<std::string>& names) {
        std::lock_guard lock(mutex_);
        if (!outputNames_) outputNames_ = names;
    }
    void offerVersion(ServerVersionSeen version) {
        std::lock_guard lock(mutex_);
        if (!version_) version_ = version;
    }
    std::optional<std::vector<ServiceField>> fields() const {
        std::lock_guard lock(mutex_);
        return fields_;
    }
    // The names of the service's outputs, once a call has read them all.
    std::optional<std::vector<std::string>> outputNames() const {
        std::lock_guard lock(mutex_);
        return outputNames_;
    }
    std::optional<ServerVersionSeen> version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<ServiceField>> fields_;
    std::optional<std::vector<std::string>> outputNames_;
    std::optional<ServerVersionSeen> version_;
};

}  // namespace zxrun

#endif
