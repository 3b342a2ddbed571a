// The procedure module as zxrun loads it: libzxsrv.so opened with dlopen,
// entered through mcn_main with the host's GCB, and its procedure found
// through the registration records, vi_mcn -> mcn_pcns -> pcn_ZXSRVPL1,
// exactly as a host runtime finds it. The exported routines that give the
// connection defaults are looked up by name, as a sibling module reaches
// them.
#ifndef ZXRUN_MODULE_LOADER_H
#define ZXRUN_MODULE_LOADER_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "tools/request_builder.h"
#include "zxsrv.h"

namespace zxrun {

// Where the module is looked for when --module names none.
struct ModuleLocations {
    std::string installed;    // where an install of zxrun has libzxsrv.so
    std::string built;        // where this build makes it
    bool builtFirst = false;  // this build's before the installed one

    // This build's two places, this build's module first when zxrun runs
    // from its build tree (host/build_tree.h). The installed one is found
    // from zxrun's own directory by the relative path the install puts the
    // module at (bin/ -> ../lib/libzxsrv.so).
    static ModuleLocations ofThisBuild();
};

class ModuleLibrary {
public:
    // The first of the two modules that exists: this build's first when
    // zxrun runs from its build tree, so that a build under test runs its
    // own module even where an install left another; else the installed
    // one first. When neither exists, this build's (the error names it).
    static std::string defaultPath(const ModuleLocations& locations = ModuleLocations::ofThisBuild());

    // Opens the library; InputError when it cannot be opened or lacks a
    // routine zxrun needs.
    explicit ModuleLibrary(const std::string& path);
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Calls mcn_main with the GCB and finds the procedure "zxsrvpl1" in the
    // image information it returns; InputError when it is not there.
    ProcedureEntry start(GCB* gcb, void* secondAnchor);

    // The exported routines used for the connection defaults.
    decltype(&::allocFullHost) allocFullHost = nullptr;
    decltype(&::freeFullHost) freeFullHost = nullptr;
    decltype(&::getDefaultHost) getDefaultHost = nullptr;
    decltype(&::getDefaultPort) getDefaultPort = nullptr;
    decltype(&::getDefaultTimeout) getDefaultTimeout = nullptr;
    decltype(&::getSupportedServerVersion) getSupportedServerVersion = nullptr;
    decltype(&::getProtocolOption) getProtocolOption = nullptr;

private:
    struct Closer {
        void operator()(void* handle) const noexcept;
    };

    void* symbol(const char* name) const;

    std::string path_;
    std::unique_ptr<void, Closer> handle_;  // closed also when the constructor fails after opening
    decltype(&::mcn_main) main_ = nullptr;
};

// The connection defaults as the module's exported routines give them,
// with the host (and its options) that the module was started with.
class LibraryDefaults final : public ModuleDefaults {
public:
    LibraryDefaults(const ModuleLibrary& module, zxhost::Host& host) : module_(module), host_(host) {}

    bool hostOptionSet() const override;
    std::string defaultHostUrl() const override;
    std::string fullHost(const std::string& host) const override;
    int32_t defaultPort() const override { return module_.getDefaultPort(); }
    int32_t defaultTimeout() const override { return module_.getDefaultTimeout(); }
    int32_t supportedServerVersion() const override { return module_.getSupportedServerVersion(0); }

    // getProtocolOption() names the wireline module, "ZXSRVPL2".
    bool wirelineProtocol() const;

private:
    const ModuleLibrary& module_;
    zxhost::Host& host_;
};

}  // namespace zxrun

#endif
