/*
 * Loads the procedure module with dlopen and resolves its entry points by name when a
 * ModuleLibrary is constructed, so a missing one is reported before any call is made. start then
 * calls the module's main routine and searches the image information it returns for the
 * procedure's entry. LibraryDefaults calls the resolved routines through a reference, so the
 * ModuleLibrary must outlive it, as well as any entry that start returned. Failures to load or
 * find something are thrown as InputError.
 */
#include "tools/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "host/build_tree.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

constexpr std::string_view imageHeader = "XEL_Image_Information=";
constexpr std::string_view procedureName = "zxsrvpl1";
constexpr int32_t hostBufferLength = 1024;

}  // namespace

ModuleLocations ModuleLocations::ofThisBuild() {
    return ModuleLocations{zxhost::besideRunningProgram(ZXRUN_MODULE_FROM_PROGRAM), ZXRUN_BUILT_MODULE,
                           zxhost::runsFromBuildTree()};
}

std::string ModuleLibrary::defaultPath(const ModuleLocations& locations) {
    const std::string& first = locations.builtFirst ? locations.built : locations.installed;
    const std::string& second = locations.builtFirst ? locations.installed : locations.built;
    for (const std::string& path : {first, second}) {
        // F_OK asks only whether the path exists: a file that is there but cannot be loaded is
        // still chosen, and the constructor then fails without trying the other place.
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return locations.built;
}

ModuleLibrary::ModuleLibrary(const std::string& path) : path_(path) {
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a call; RTLD_LOCAL keeps
    // the module's symbols out of the lookups of libraries loaded later.
    handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        throw InputError("the module cannot be loaded: " + std::string(reason != nullptr ? reason : path));
    }
    main_ = reinterpret_cast<decltype(main_)>(symbol("mcn_main"));
    allocFullHost = reinterpret_cast<decltype(allocFullHost)>(symbol("allocFullHost"));
    freeFullHost = reinterpret_cast<decltype(freeFullHost)>(symbol("freeFullHost"));
    getDefaultHost = reinterpret_cast<decltype(getDefaultHost)>(symbol("getDefaultHost"));
    getDefaultPort = reinterpret_cast<decltype(getDefaultPort)>(symbol("getDefaultPort"));
    getDefaultTimeout = reinterpret_cast<decltype(getDefaultTimeout)>(symbol("getDefaultTimeout"));
    getSupportedServerVersion = reinterpret_cast<decltype(getSupportedServerVersion)>(symbol("getSupportedServerVersion"));
    getProtocolOption = reinterpret_cast<decltype(getProtocolOption)>(symbol("getProtocolOption"));
}

void ModuleLibrary::Closer::operator()(void* handle) const noexcept { dlclose(handle); }

void* ModuleLibrary::symbol(const char* name) const {
    void* address = dlsym(handle_.get(), name);
    if (address == nullptr) throw InputError(path_ + " is not the procedure module: it has no " + name);
    return address;
}

ProcedureEntry ModuleLibrary::start(GCB* gcb, void* secondAnchor) {
    const ImageInformation* image = main_(gcb, secondAnchor);
    // Compares just the length of imageHeader, so the field needs no terminating null and whatever
    // follows the '=' is ignored.
    if (image == nullptr || std::string_view(image->header, imageHeader.size()) != imageHeader) {
        throw InputError(path_ + ": mcn_main gave no image information");
    }
    // The list ends at a null pointer; a null list counts as empty and leads to the error below.
    for (const ProcedureControl* const* entry = image->procedures; entry != nullptr && *entry != nullptr; ++entry) {
        const ProcedureControl& control = **entry;
        // The name is compared over its whole array, without relying on a terminating null.
        if (std::string_view(control.name, sizeof control.name) == procedureName && control.entry != nullptr) {
            return control.entry;
        }
    }
    throw InputError(path_ + ": the image information lists no procedure zxsrvpl1");
}

bool LibraryDefaults::hostOptionSet() const {
    std::optional<std::string> value = host_.options().get("ZXSRVHOST");
    return value && !value->empty();
}

std::string LibraryDefaults::fullHost(const std::string& host) const {
    char* url = module_.allocFullHost(host.c_str());
    if (url == nullptr) throw InputError("the module could not make a server URL of " + host);
    std::string copy(url);
    // The module allocated the text, so the module frees it, after the copy is made.
    module_.freeFullHost(url);
    return copy;
}

std::string LibraryDefaults::defaultHostUrl() const {
    std::vector<char> buffer(hostBufferLength, '\0');
    module_.getDefaultHost(buffer.data(), hostBufferLength);
    // Ends the text inside the buffer even if the routine filled all 1024 bytes.
    buffer.back() = '\0';
    return fullHost(buffer.data());
}

bool LibraryDefaults::wirelineProtocol() const {
    const char* module = module_.getProtocolOption();
    return module != nullptr && std::string_view(module) == "ZXSRVPL2";
}

}  // namespace zxrun
