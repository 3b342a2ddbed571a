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
    // Every service's description, in the catalog's order.
    std::vector<zxprotocol::ServiceDescription> descriptions() const;
    // The names close to a name the catalog does not have, closest first (at
    // most mostSuggestions; none when nothing is close): within a few edits
    // (a letter added, dropped, changed or two swapped; case aside), or
    // beginning with it.
    std::vector<std::string> closeNames(std::string_view name) const;

    static constexpr std::size_t mostSuggestions = 3;

private:
    std::vector<std::unique_ptr<Service>> services_;
};

// name_standardize, email_check, date_parse, amount_score and echo.
const ServiceCatalog& builtInCatalog();

}  // namespace zxserver

#endif
