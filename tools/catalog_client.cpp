#include "tools/catalog_client.h"

#include <dlfcn.h>

#include "host/build_tree.h"
#include "tools/catalog_library.h"
#include "tools/module_loader.h"

namespace zxrun {

namespace {

// The catalog library, opened once; it stays open (libcurl keeps
// process-wide state once started).
struct CatalogLibrary {
    CatalogFetchFunction fetch = nullptr;
    std::string failure;  // why fetch is null
};

// Found as the module is (tools/module_loader.h): this build's when zxrun
// runs from its build tree, else the installed one beside the connectors,
// from zxrun's own directory.
std::string catalogLibraryPath() {
    return ModuleLibrary::defaultPath(ModuleLocations{zxhost::besideRunningProgram(ZXRUN_CATALOG_FROM_PROGRAM),
                                                      ZXRUN_BUILT_CATALOG, zxhost::runsFromBuildTree()});
}

CatalogLibrary openCatalogLibrary() {
    CatalogLibrary library;
    const std::string path = catalogLibraryPath();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        library.failure = "the catalog client cannot be loaded: " + std::string(reason != nullptr ? reason : path);
        return library;
    }
    library.fetch = reinterpret_cast<CatalogFetchFunction>(dlsym(handle, ZXRUN_CATALOG_FETCH_NAME));
    if (library.fetch == nullptr) library.failure = path + " is not the catalog client: it has no " ZXRUN_CATALOG_FETCH_NAME;
    return library;
}

const CatalogLibrary& catalogLibrary() {
    static const CatalogLibrary library = openCatalogLibrary();
    return library;
}

}  // namespace

std::vector<std::string> fetchServiceNames(const CatalogServer& server) {
    const CatalogLibrary& library = catalogLibrary();
    if (library.fetch == nullptr) throw std::runtime_error(library.failure);
    std::vector<std::string> names;
    std::string failure;
    switch (static_cast<CatalogOutcome>(library.fetch(&server, &names, &failure))) {
        case CatalogOutcome::listed: return names;
        case CatalogOutcome::catalogFailure: throw CatalogFailure(failure);
        case CatalogOutcome::otherFailure: break;
    }
    throw std::runtime_error(failure);
}

}  // namespace zxrun
