// The catalog library's entry point (tools/catalog_library.h).
#include <exception>

#include "tools/catalog_http.h"
#include "tools/catalog_library.h"

extern "C" __attribute__((visibility("default"))) int32_t zxrunCatalogFetch(const zxrun::CatalogServer* server,
                                                                              std::vector<std::string>* names,
                                                                              std::string* failure) noexcept {
    using zxrun::CatalogOutcome;
    try {
        *names = zxrun::fetchServiceNamesOverHttp(*server);
        return static_cast<int32_t>(CatalogOutcome::listed);
    } catch (const zxrun::CatalogFailure& error) {
        *failure = error.what();
        return static_cast<int32_t>(CatalogOutcome::catalogFailure);
    } catch (const std::exception& error) {
        *failure = error.what();
    } catch (...) {
        *failure = "the catalog client failed";
    }
    return static_cast<int32_t>(CatalogOutcome::otherFailure);
}
