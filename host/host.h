// The stand-in host runtime: builds a GCB whose service vectors hold working
// routines, and owns what they work on (the pool, the log, the options and
// environment, the extension loader). Tests, benchmarks and zxrun use it to
// load the module as a host runtime would.
//
// The host routines are plain C functions that receive no host pointer, so
// they act on the active host: the most recently constructed Host that is
// still alive. One host is active at a time per process.
#ifndef ZXHOST_HOST_H
#define ZXHOST_HOST_H

#include <array>
#include <memory>

#include "host/encodings.h"
#include "host/extension_registry.h"
#include "host/host_settings.h"
#include "host/memory_pool.h"
#include "host/message_log.h"
#include "host/system_options.h"
#include "platform/host.h"

namespace zxhost {

class Host {
public:
    // The settings choose the host's current encoding, whether wzosvar
    // also reads the process environment, and whether and where
    // loadExtension looks for connector libraries.
    explicit Host(HostSettings settings = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    GCB* gcb() noexcept { return &gcb_; }
    MemoryPool& pool() noexcept { return pool_; }
    MessageLog& log() noexcept { return log_; }
    SystemOptions& options() noexcept { return options_; }
    ExtensionRegistry& extensions() noexcept { return extensions_; }
    const HostSettings& settings() const noexcept { return settings_; }
    EncodingServices& encodings() noexcept { return encodings_; }
    void* taskHandle() const noexcept { return task_.taskHandle; }

    // While on, the GCB's alternate context supplies the task record and the
    // pool: alternatePool() and alternateTaskHandle().
    void useAlternateContext(bool enabled) noexcept;
    MemoryPool& alternatePool() noexcept { return alternatePool_; }
    void* alternateTaskHandle() const noexcept { return alternateTask_.taskHandle; }

    // Puts a routine into a slot of a service vector (replacing what is there).
    void install(int vector, int slot, HostOperation operation);
    HostOperation installed(int vector, int slot) const noexcept;

    // The host whose routines are being called.
    static Host& active();

private:
    struct KernelRecord {
        HostKernelHandle handle;
        Host* owner;
    };
    static Connector* loadExtension(HostKernelHandle* kernel, const uint32_t* name, int64_t characters,
                                    void* context);

    GCB gcb_{};
    std::array<std::unique_ptr<HostOperation[]>, hostVectorCount> vectors_{};
    HostTask task_{};
    HostTask alternateTask_{};
    HostContext alternateContext_{};
    MemoryPool pool_;
    MemoryPool alternatePool_;
    MessageLog log_;
    SystemOptions options_;
    ExtensionRegistry extensions_;
    HostSettings settings_;
    EncodingServices encodings_;
    std::array<HostOperation, kernelLoadExtensionSlot + 1> kernelOperations_{};
    KernelRecord kernel_{};
    Host* previous_ = nullptr;
};

}  // namespace zxhost

#endif
