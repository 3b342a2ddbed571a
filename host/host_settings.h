// How a stand-in host is set up when it is constructed.
#ifndef ZXHOST_HOST_SETTINGS_H
#define ZXHOST_HOST_SETTINGS_H

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace zxhost {

// The host's current encoding; the enumerator's value is the encoding's
// number, as the locale block and the encoding service report it.
enum class HostEncoding : int32_t {
    latin1 = 1,          // ISO 8859-1: one byte per character, U+0000 to U+00FF
    utf8 = encodingUtf8  // 20: one to four bytes per character
};

// Where connector libraries are looked for after the directories of
// ZXSRV_EXTENSION_PATH (see ExtensionRegistry).
struct ExtensionDirectories {
    std::string install;  // where an install of the running program has the connectors; "" for none
    std::string build;    // where this build makes them; "" for none
    // The build's directory before the install's, for a program run from
    // its build tree; an installed program takes the installed connectors.
    bool buildFirst = false;

    // This build's two directories, the build's first when the running
    // program lives in the build tree (build_tree.h). The install's is
    // found from the running program's directory by the relative path the
    // install puts the connectors at (bin/ -> ../lib/zxsrv).
    static ExtensionDirectories ofThisBuild();
};

struct HostSettings {
    HostEncoding encoding = HostEncoding::utf8;
    // When on, wzosvar also reads variables of the process environment
    // (the host's own table of variables is consulted first).
    bool processEnvironment = false;
    // When on, loadExtension also loads connector libraries (lib<name>.so)
    // for names that have no registered factory; see ExtensionRegistry.
    bool loadExtensionLibraries = false;
    ExtensionDirectories extensionDirectories = ExtensionDirectories::ofThisBuild();
};

}  // namespace zxhost

#endif
