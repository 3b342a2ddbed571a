/*
 * Turns an extension name into a connector, first from the factories registered in memory and
 * otherwise, when enabled, from a shared library on disk. A load picks its factory under the
 * mutex, makes the connector with the mutex free, then locks again to record the attempt. The
 * library route runs through loadLibrary, libraryFactory and openLibrary, and preload enters at
 * the last of these to open a file early. Handles are kept by path and closed in the destructor,
 * so connectors that came from a library must be gone before the registry is.
 */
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
    // An empty name would otherwise ask for lib.so. Dots, slashes and the bytes of non-ASCII
    // characters fail the loop below, so ../x is refused before a path is built.
    if (name.empty()) return false;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

std::string failurePrefix(const std::string& name) { return "extension " + name + " could not be loaded: "; }

std::string joined(const std::vector<std::string>& directories) {
    std::string text;
    for (const std::string& directory : directories) text += (text.empty() ? "" : ", ") + directory;
    return text.empty() ? "no directory" : text;
}

}  // namespace

ExtensionRegistry::~ExtensionRegistry() {
    // One dlclose per path balances the single dlopen that openLibrary keeps for it.
    for (auto& [path, handle] : libraries_) dlclose(handle);
}

ExtensionDirectories ExtensionDirectories::ofThisBuild() {
    // A directory whose macro is not defined for the build stays empty, and searchDirectories
    // leaves it out.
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
        // Empty entries are skipped: "a::b" gives a, then nothing at the second colon, then b. The
        // last entry sets start to size + 1, which ends the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) directories.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    // directories_ is set at construction and not changed afterwards, so it is read here without
    // the mutex.
    const std::string& first = directories_.buildFirst ? directories_.build : directories_.install;
    const std::string& second = directories_.buildFirst ? directories_.install : directories_.build;
    for (const std::string& directory : {first, second}) {
        if (!directory.empty()) directories.push_back(directory);
    }
    return directories;
}

// The handles stay valid until the registry goes, so the factory is looked
// up outside the mutex.
ConnectorFactoryFunction ExtensionRegistry::libraryFactory(const std::string& name, std::string& path,
                                                           std::string& failure) {
    void* handle = openLibrary(name, path, failure);
    if (handle == nullptr) return nullptr;
    auto factory = reinterpret_cast<ConnectorFactoryFunction>(dlsym(handle, ZX_CONNECTOR_FACTORY_NAME));
    if (factory == nullptr) failure = failurePrefix(name) + path + " has no " ZX_CONNECTOR_FACTORY_NAME;
    return factory;
}

void* ExtensionRegistry::openLibrary(const std::string& name, std::string& path, std::string& failure) {
    if (!isPlainName(name)) {
        failure = failurePrefix(name) + "the name is not a library name";
        return nullptr;
    }
    std::string file = "lib" + name + ".so";
    std::vector<std::string> directories = searchDirectories();
    // Held across both the lookup and dlopen, so two threads that want the same path open it once.
    std::lock_guard lock(mutex_);
    for (const std::string& directory : directories) {
        path = directory + "/" + file;
        // Only a missing file moves the search on. A file that exists but cannot be opened ends it
        // with a failure, even when a later directory has another copy.
        if (access(path.c_str(), F_OK) != 0) continue;
        // A path seen for the first time gets a null entry here, so null means not opened yet. A
        // failed open must erase the entry again, or the destructor would pass null to dlclose.
        void*& handle = libraries_[path];
        // RTLD_NOW reports unresolved symbols here, with a reason, instead of at a later call.
        // RTLD_LOCAL keeps each library's symbols to itself, since they all export the same
        // factory name.
        if (handle == nullptr) handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            libraries_.erase(path);  // handle went with it
            const char* reason = dlerror();
            failure = failurePrefix(name) + path + ": " + (reason != nullptr ? reason : "dlopen failed");
            return nullptr;
        }
        return handle;
    }
    failure = failurePrefix(name) + "no " + file + " in " + joined(directories);
    return nullptr;
}

void ExtensionRegistry::preload(const std::string& name) noexcept {
    {
        // The lock ends with this block because openLibrary takes the same mutex, which is not
        // recursive.
        std::lock_guard lock(mutex_);
        if (!librariesEnabled_) return;
    }
    try {
        std::string path;
        std::string failure;
        openLibrary(name, path, failure);
    } catch (...) {  // what cannot be opened now, the load that needs it tries again and tells
    }
}

// The library's factory is called outside the mutex: making a connector may
// take a while, and other threads load theirs meanwhile.
Connector* ExtensionRegistry::loadLibrary(const std::string& name, void* context, ExtensionLoad& record,
                                          std::string& failure) {
    std::string path;
    ConnectorFactoryFunction factory = libraryFactory(name, path, failure);
    if (factory == nullptr) return nullptr;
    // Set before the factory runs, so a library that makes no connector is still named in the
    // record, with loaded false.
    record.library = path;
    Connector* connector = factory(context);
    if (connector == nullptr) {
        failure = failurePrefix(name) + ZX_CONNECTOR_FACTORY_NAME " of " + path + " made no connector";
    }
    return connector;
}

void ExtensionRegistry::registerFactory(std::u32string name, ConnectorFactory factory) {
    std::lock_guard lock(mutex_);
    factories_[std::move(name)] = std::move(factory);
}

void ExtensionRegistry::unregisterFactory(const std::u32string& name) {
    std::lock_guard lock(mutex_);
    factories_.erase(name);
}

void ExtensionRegistry::enableLibraries(bool enabled) noexcept {
    std::lock_guard lock(mutex_);
    librariesEnabled_ = enabled;
}

std::string ExtensionRegistry::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

Connector* ExtensionRegistry::load(const uint32_t* name, int64_t characters, void* context) {
    std::string failure;
    return load(name, characters, context, failure);
}

// The factory is copied out of the map, so that it is called without the
// mutex held.
Connector* ExtensionRegistry::load(const uint32_t* name, int64_t characters, void* context, std::string& failure) {
    ExtensionLoad record;
    if (name != nullptr && characters > 0) {
        // A null name or a count of zero or less leaves the name empty. It can still match a
        // factory registered under the empty name; otherwise isPlainName refuses it.
        for (int64_t index = 0; index < characters; ++index) record.name += static_cast<char32_t>(name[index]);
    }
    record.context = context;
    failure.clear();
    ConnectorFactory factory;
    bool libraries = false;
    {
        std::lock_guard lock(mutex_);
        auto found = factories_.find(record.name);
        if (found != factories_.end()) factory = found->second;
        libraries = librariesEnabled_;
    }
    Connector* connector = nullptr;
    // A registered factory has the last word: when it returns null, no library is tried and
    // failure stays empty.
    if (factory) {
        connector = factory(context);
    } else if (libraries) {
        connector = loadLibrary(toUtf8(record.name), context, record, failure);
    }
    record.loaded = connector != nullptr;
    std::lock_guard lock(mutex_);
    // A successful load stores an empty text, clearing the failure of an earlier one. Loads on
    // several threads are recorded in the order they finish, not the order they began.
    lastFailure_ = failure;
    loads_.push_back(std::move(record));
    return connector;
}

std::vector<std::string> ExtensionRegistry::loadedNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const ExtensionLoad& load : loads_) names.push_back(toUtf8(load.name));
    return names;
}

}  // namespace zxhost
