// The stand-in host's extension loader: connector factories registered by
// name (UTF-32, as loadExtension receives it). Every load is recorded with
// the name and the context it was given.
#ifndef ZXHOST_EXTENSION_REGISTRY_H
#define ZXHOST_EXTENSION_REGISTRY_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/connector.h"

namespace zxhost {

// Makes a connector for one load; the connector frees itself in release.
using ConnectorFactory = std::function<Connector*(void* context)>;

struct ExtensionLoad {
    std::u32string name;
    void* context = nullptr;
    bool loaded = false;
};

class ExtensionRegistry {
public:
    void registerFactory(std::u32string name, ConnectorFactory factory);
    void unregisterFactory(const std::u32string& name);

    // The connector made by the factory registered under the name, or null.
    Connector* load(const uint32_t* name, int64_t characters, void* context);

    const std::vector<ExtensionLoad>& loads() const noexcept { return loads_; }
    // The names of every load, in order, as UTF-8.
    std::vector<std::string> loadedNames() const;

private:
    std::map<std::u32string, ConnectorFactory> factories_;
    std::vector<ExtensionLoad> loads_;
};

}  // namespace zxhost

#endif
