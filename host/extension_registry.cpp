#include "host/extension_registry.h"

#include "host/utf8.h"

namespace zxhost {

void ExtensionRegistry::registerFactory(std::u32string name, ConnectorFactory factory) {
    factories_[std::move(name)] = std::move(factory);
}

void ExtensionRegistry::unregisterFactory(const std::u32string& name) { factories_.erase(name); }

Connector* ExtensionRegistry::load(const uint32_t* name, int64_t characters, void* context) {
    ExtensionLoad record;
    if (name != nullptr && characters > 0) {
        for (int64_t index = 0; index < characters; ++index) record.name += static_cast<char32_t>(name[index]);
    }
    record.context = context;
    Connector* connector = nullptr;
    auto found = factories_.find(record.name);
    if (found != factories_.end()) connector = found->second(context);
    record.loaded = connector != nullptr;
    loads_.push_back(std::move(record));
    return connector;
}

std::vector<std::string> ExtensionRegistry::loadedNames() const {
    std::vector<std::string> names;
    for (const ExtensionLoad& load : loads_) names.push_back(toUtf8(load.name));
    return names;
}

}  // namespace zxhost
