// What a run is going to load, loaded on a thread of its own while the main
// thread reads the input's sample: the module, opened and started as the run
// opens and starts it (tools/module_loader.h), and then the connector library
// the procedure's calls are going to load, opened ahead (ConnectorPreload,
// CountingConnectors::preload) so that the first call finds it open. Opening
// the connector pulls in libcurl and the libraries it needs, most of the wait
// before the first connection once the sample is read.
//
// The module picks the connector (settings/connector_loading.cpp): the
// wireline one when the option string's "zxsrvprotocol" is "wireline", else
// the TLS one for an https:// server URL, else the plain one. The warm-up asks
// the started module the run's own questions (getProtocolOption, and the URL
// buildRequest makes of the flags and the module's defaults) with its
// thread's log quiet (zxhost::QuietThread), so that it adds no message: the
// run's calls log what they find. It cannot tell a "soap" or an unknown
// protocol option from none: it then opens the plain connector, which costs
// only the time of a library the run may not use.
//
// The run waits for the module alone (takeModule); the preload goes on beside
// the run's start, and a call's load that comes meanwhile waits for it under
// the registry's mutex and then finds the library open.
//
// Nothing that fails in the warm-up is told: the run, handed no module, loads
// it itself and fails as it would have without the warm-up.
#ifndef ZXRUN_WARM_UP_H
#define ZXRUN_WARM_UP_H

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/host.h"
#include "tools/module_loader.h"
#include "tools/request_builder.h"

namespace zxrun {

// Opens the connector library of the name ahead of the calls; on the warm-up's thread.
using ConnectorPreload = std::function<void(const std::string& library)>;

class WarmUp {
public:
    // Starts the thread. The flags, the host and the anchor must outlive the
    // warm-up, and nothing may change the host's options meanwhile.
    WarmUp(std::string modulePath, const RequestFlags& flags, zxhost::Host& host, void* secondAnchor,
           ConnectorPreload preload);
    // Waits for the thread (the preload too).
    ~WarmUp();
    WarmUp(const WarmUp&) = delete;
    WarmUp& operator=(const WarmUp&) = delete;

    // Waits until the module is loaded (not for the preload, which goes on):
    // the module of path, started with the host's GCB; null when the warm-up
    // could not load or start it, or loaded another path, or it was taken.
    std::unique_ptr<ModuleLibrary> takeModule(const std::string& path);

private:
    void run() noexcept;
    // The connector library the module loads for the calls; "" when it cannot be told.
    std::string connectorLibraryOf(const ModuleLibrary& module) const;

    std::string path_;
    const RequestFlags& flags_;
    zxhost::Host& host_;
    void* secondAnchor_;
    ConnectorPreload preload_;
    std::promise<std::unique_ptr<ModuleLibrary>> loaded_;
    std::future<std::unique_ptr<ModuleLibrary>> module_;
    std::thread thread_;  // last: started once everything above is set
};

// The connector library the module loads: wireline when getProtocolOption
// names the wireline module, else TLS when serverUrl begins with exactly
// "https://", else plain.
std::string connectorLibraryFor(bool wireline, const std::string& serverUrl);

}  // namespace zxrun

#endif
