/*
 * Loads the module on a second thread and hands it to the run through a promise and its future.
 * run() sets the promise whether loading worked or not, with null for a failure, so takeModule()
 * does not wait in vain. The connector's preload comes after that, and only the destructor waits
 * for it.
 */
#include "tools/warm_up.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "host/message_log.h"
#include "tools/secret_text.h"

namespace zxrun {

WarmUp::WarmUp(std::string modulePath, const RequestFlags& flags, zxhost::Host& host, void* secondAnchor,
               ConnectorPreload preload)
    : path_(std::move(modulePath)), flags_(flags), host_(host), secondAnchor_(secondAnchor),
      preload_(std::move(preload)), module_(loaded_.get_future()) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {  // no thread to spare: the run loads everything itself
        // With no thread to set the promise, takeModule() would otherwise wait forever.
        loaded_.set_value(nullptr);
    }
}

WarmUp::~WarmUp() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ModuleLibrary> WarmUp::takeModule(const std::string& path) {
    // get() leaves the future invalid, so a second call ends here.
    if (!module_.valid()) return nullptr;
    std::unique_ptr<ModuleLibrary> module = module_.get();
    // The module loaded from the other path is destroyed on this return.
    if (path != path_) return nullptr;
    return module;
}

void WarmUp::run() noexcept {
    std::unique_ptr<ModuleLibrary> module;
    try {
        module = std::make_unique<ModuleLibrary>(path_);
        module->start(host_.gcb(), secondAnchor_);
    } catch (...) {  // the run loads it again and tells why it cannot
        module.reset();
    }
    std::string library;
    // Asked before the hand-over, since afterwards the module belongs to the run.
    if (module) library = connectorLibraryOf(*module);
    loaded_.set_value(std::move(module));
    if (!library.empty() && preload_) preload_(library);
}

std::string WarmUp::connectorLibraryOf(const ModuleLibrary& module) const {
    zxhost::QuietThread quiet;
    try {
        LibraryDefaults defaults(module, host_);
        RequestFields fields = buildRequest(flags_, SecretText(), defaults);
        // An embedded server counts as an empty URL, which gives the plain connector unless the
        // protocol is wireline.
        return connectorLibraryFor(defaults.wirelineProtocol(), fields.embeddedServer ? std::string() : fields.serverUrl);
    } catch (...) {  // flags the run refuses (it says why), or no memory: nothing is preloaded
        return {};
    }
}

std::string connectorLibraryFor(bool wireline, const std::string& serverUrl) {
    if (wireline) return "jwcnxwln";
    return std::string_view(serverUrl).starts_with("https://") ? "jwcnxssl" : "jwcnx";
}

}  // namespace zxrun
