#include "host/extension_registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/connector.h"
#include "host/build_tree.h"
#include "host/utf8.h"

namespace zxhost {

namespace {

// A library name is a plain file name part: no path, nothing to escape.
bool isPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& directories) {
    std::string text;
    for (const std::string& directory : directories) text += (text.empty() ? "" : ", ") + directory;
    return text.empty() ? "no directory" : text;
}

}  // namespace

ExtensionRegistry::~ExtensionRegistry() {
    for (auto& [path, handle] : libraries_) dlclose(handle);
}

ExtensionDirectories ExtensionDirectories::ofThisBuild() {
    ExtensionDirectories directories;
#ifdef ZXSRV_EXTENSION_DIR_FROM_PROGRAM
    directories.install = besideRunningProgram(ZXSRV_EXTENSION_DIR_FROM_PROGRAM);
#endif
#ifdef ZXSRV_BUILD_EXTENSION_DIR
    directories.build = ZXSRV_BUILD_EXTENSION_DIR;
#endif
    directories.buildFirst = runsFromBuildTree();
    return directories;
}

std::vector<std::string> ExtensionRegistry::searchDirectories() const {
    std::vector<std::string> directories;
    if (const char* path = std::getenv("ZXSRV_EXTENSION_PATH")) {
        std::string list(path);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) directories.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    const std::string& first = directories_.buildFirst ? directories_.build : directories_.install;
    const std::string& second = directories_.buildFirst ? directories_.install : directories_.build;
    for (const std::string& directory : {first, second}) {
        if (!directory.empty()) directories.push_back(directory);
    }
    return directories;
}

Connector* ExtensionRegistry::loadLibrary(const std::string& name, void* context, ExtensionLoad& record) {
    std::string failure = "extension " + name + " could not be loaded: ";
    if (!isPlainName(name)) {
        lastFailure_ = failure + "the name is not a library name";
        return nullptr;
    }
    std::string file = "lib" + name + ".so";
    std::vector<std::string> directories = searchDirectories();
    for (const std::string& directory : directories) {
        std::string path = directory + "/" + file;
        if (access(path.c_str(), F_OK) != 0) continue;
        void*& handle = libraries_[path];
        if (handle == nullptr) handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            libraries_.erase(path);
            const char* reason = dlerror();
            lastFailure_ = failure + path + ": " + (reason != nullptr ? reason : "dlopen failed");
            return nullptr;
        }
        auto factory = reinterpret_cast<ConnectorFactoryFunction>(dlsym(handle, ZX_CONNECTOR_FACTORY_NAME));
        if (factory == nullptr) {
            lastFailure_ = failure + path + " has no " ZX_CONNECTOR_FACTORY_NAME;
            return nullptr;
        }
        record.library = path;
        Connector* connector = factory(context);
        if (connector == nullptr) lastFailure_ = failure + ZX_CONNECTOR_FACTORY_NAME " of " + path + " made no connector";
        return connector;
    }
    lastFailure_ = failure + "no " + file + " in " + joined(directories);
    return nullptr;
}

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
    lastFailure_.clear();
    auto found = factories_.find(record.name);
    if (found != factories_.end()) {
        connector = found->second(context);
    } else if (librariesEnabled_) {
        connector = loadLibrary(toUtf8(record.name), context, record);
    }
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
