#include "server/service_catalog.h"

#include <algorithm>
#include <utility>

#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

namespace {

// Names longer than this are never compared: the distance's table grows with
// the product of the lengths, and a name sent by a client may be long.
constexpr std::size_t comparedLength = 128;
// The shortest text taken for the beginning of a name.
constexpr std::size_t shortestPrefix = 3;

// Edits from one lower-case text to the other: letters inserted, deleted,
// replaced, and two neighbours swapped (the optimal string alignment
// distance).
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> table((a.size() + 1) * columns);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * columns + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t replace = at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
            std::size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, replace});
            bool swapped = i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1];
            if (swapped) best = std::min(best, at(i - 2, j - 2) + 1);
            at(i, j) = best;
        }
    }
    return at(a.size(), b.size());
}

// How many edits still count as close for a name of this length: one for
// short names, then one per three letters, at most three.
std::size_t editsAllowed(std::size_t length) { return std::clamp<std::size_t>(length / 3, 1, 3); }

}  // namespace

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

std::vector<zxprotocol::ServiceDescription> ServiceCatalog::descriptions() const {
    std::vector<zxprotocol::ServiceDescription> descriptions;
    for (const auto& service : services_) descriptions.push_back(service->description());
    return descriptions;
}

std::vector<std::string> ServiceCatalog::closeNames(std::string_view name) const {
    if (name.empty() || name.size() > comparedLength) return {};
    const std::string given = asciiLower(name);
    const std::size_t allowed = editsAllowed(given.size());
    std::vector<std::pair<std::size_t, std::string>> close;  // distance, name; in the catalog's order
    for (const std::string& candidate : names()) {
        std::string lower = asciiLower(candidate);
        std::size_t distance = editDistance(given, lower);
        bool beginsWith = given.size() >= shortestPrefix && lower.starts_with(given);
        // A beginning counts as one more edit than the farthest that is close.
        if (beginsWith) distance = std::min(distance, allowed + 1);
        if (distance <= allowed || beginsWith) close.emplace_back(distance, candidate);
    }
    std::stable_sort(close.begin(), close.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> suggestions;
    for (auto& [distance, candidate] : close) {
        if (suggestions.size() == mostSuggestions) break;
        suggestions.push_back(std::move(candidate));
    }
    return suggestions;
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
