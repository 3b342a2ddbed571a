// The services a server offers, found by name.
#ifndef ZXSERVER_SERVICE_CATALOG_H
#define ZXSERVER_SERVICE_CATALOG_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/service.h"

namespace zxserver {

class ServiceCatalog {
public:
    void add(std::unique_ptr<Service> service);
    // The service of that name (compared without regard to case), or null.
    const Service* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<std::unique_ptr<Service>> services_;
};

// name_standardize, email_check, date_parse, amount_score and echo.
const ServiceCatalog& builtInCatalog();

}  // namespace zxserver

#endif
