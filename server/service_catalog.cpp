#include "server/service_catalog.h"

#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

void ServiceCatalog::add(std::unique_ptr<Service> service) { services_.push_back(std::move(service)); }

const Service* ServiceCatalog::find(std::string_view name) const {
    for (const auto& service : services_) {
        if (equalIgnoringCase(service->description().name, name)) return service.get();
    }
    return nullptr;
}

std::vector<std::string> ServiceCatalog::names() const {
    std::vector<std::string> names;
    for (const auto& service : services_) names.push_back(service->description().name);
    return names;
}

const ServiceCatalog& builtInCatalog() {
    static const ServiceCatalog catalog = [] {
        ServiceCatalog services;
        services.add(makeNameStandardize());
        services.add(makeEmailCheck());
        services.add(makeDateParse());
        services.add(makeAmountScore());
        services.add(makeEcho());
        return services;
    }();
    return catalog;
}

}  // namespace zxserver
