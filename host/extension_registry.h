// The stand-in host's extension loader: connector factories registered by
// name (UTF-32, as loadExtension receives it). Every load is recorded with
// the name and the context it was given.
//
// With libraries enabled, a name without a registered factory is loaded as
// the shared library lib<name>.so, looked for in the directories of
// ZXSRV_EXTENSION_PATH (colon-separated, read at each load), then in the
// build directory of the connectors and in their install directory (found
// from the running program's directory, e.g. bin/../lib/zxsrv): the
// build's first when the running program lives in the build tree (a build
// under test uses its own connectors even where an install left others),
// else the install's. Its zxConnectorCreate makes the connector. A library
// stays loaded until the registry goes. When nothing can be loaded,
// lastFailure() says why. A library may be opened ahead of its first load
// (preload), so that the load, which may be on another thread, finds it open.
//
// Safe for loads on several threads at once (one connector per procedure
// call): the factories, the record of loads and the libraries are kept
// under one mutex, which is not held while a factory makes its connector.
// A load's own failure is given to the caller that asked for it; lastFailure()
// is the latest of any thread. Factories are registered and unregistered
// while no load can run; loads() is read once no call is loading.
#ifndef ZXHOST_EXTENSION_REGISTRY_H
#define ZXHOST_EXTENSION_REGISTRY_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host_settings.h"
#include "platform/connector.h"

namespace zxhost {

// Makes a connector for one load; the connector frees itself in release.
using ConnectorFactory = std::function<Connector*(void* context)>;

struct ExtensionLoad {
    std::u32string name;
    void* context = nullptr;
    bool loaded = false;
    std::string library;  // the file the connector came from; "" for a registered factory
};

class ExtensionRegistry {
public:
    // Libraries are looked for in the directories given (after those of
    // ZXSRV_EXTENSION_PATH): by default this build's, as a program of its
    // build tree or of an install finds them.
    explicit ExtensionRegistry(ExtensionDirectories directories = ExtensionDirectories::ofThisBuild())
        : directories_(std::move(directories)) {}
    ~ExtensionRegistry();
    ExtensionRegistry(const ExtensionRegistry&) = delete;
    ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

    void registerFactory(std::u32string name, ConnectorFactory factory);
    void unregisterFactory(const std::u32string& name);

    // The connector made by the factory registered under the name, else
    // (with libraries enabled) by the library of the name; or null.
    Connector* load(const uint32_t* name, int64_t characters, void* context);
    // The same, with why nothing was loaded in *failure ("" when loaded or
    // when no library was looked for).
    Connector* load(const uint32_t* name, int64_t characters, void* context, std::string& failure);

    // With libraries enabled, opens the library of the name (a UTF-8 library
    // name, as "jwcnx") where a load would find it, and keeps it open for the
    // loads to come; makes no connector and records no load. Silent: when the
    // library cannot be opened, the load that needs it says why.
    void preload(const std::string& name) noexcept;

    void enableLibraries(bool enabled) noexcept;
    // The directories searched for libraries, in order.
    std::vector<std::string> searchDirectories() const;
    // Why the last load gave null when a library was looked for; "" otherwise.
    std::string lastFailure() const;

    const std::vector<ExtensionLoad>& loads() const noexcept { return loads_; }
    // The names of every load, in order, as UTF-8.
    std::vector<std::string> loadedNames() const;

private:
    Connector* loadLibrary(const std::string& name, void* context, ExtensionLoad& record, std::string& failure);
    // The factory of the library's file, opened once; null with the failure said.
    ConnectorFactoryFunction libraryFactory(const std::string& name, std::string& path, std::string& failure);
    // The handle of the library's file, opened once; null with the failure said.
    void* openLibrary(const std::string& name, std::string& path, std::string& failure);

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::u32string, ConnectorFactory> factories_;
    std::vector<ExtensionLoad> loads_;
    bool librariesEnabled_ = false;
    ExtensionDirectories directories_;
    std::map<std::string, void*> libraries_;  // path to dlopen handle
    std::string lastFailure_;
};

}  // namespace zxhost

#endif
