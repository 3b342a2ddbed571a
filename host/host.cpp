/*
 * Wires the host's members into the GCB that a loaded module sees, and keeps a chain of live hosts
 * whose newest member is the active one. The constructor fills the GCB and the kernel record, lets
 * each install function put its routines into the vectors, and only then makes the host active.
 * The GCB points into the Host object itself, so it is valid only as long as the host lives.
 */
#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/routines.h"

namespace zxhost {

namespace {
Host* activeHost = nullptr;
}

Host::Host(HostSettings settings)
    : extensions_(settings.extensionDirectories), settings_(settings), encodings_(settings.encoding) {
    task_.taskHandle = &task_;
    alternateTask_.taskHandle = &alternateTask_;
    alternateContext_ = HostContext{&alternateTask_, alternatePool_.record()};

    // The other kernel slots stay null; loadExtension is the only operation set.
    kernelOperations_[kernelLoadExtensionSlot] = reinterpret_cast<HostOperation>(&Host::loadExtension);
    // The extension context is the GCB, through which a connector may reach the host.
    kernel_ = KernelRecord{HostKernelHandle{kernelOperations_.data(), &gcb_, encodings_.service()}, this};

    gcb_.task = &task_;
    gcb_.pool = pool_.record();
    gcb_.kernel = &kernel_.handle;
    gcb_.locale = encodings_.locale();
    options_.readProcessEnvironment(settings.processEnvironment);
    extensions_.enableLibraries(settings.loadExtensionLibraries);

    installMessageRoutines(*this);
    installOptionRoutines(*this);
    installValueRoutines(*this);
    installNumberRoutines(*this);
    installFormatRoutines(*this);
    installTableRoutines(*this);

    previous_ = activeHost;
    activeHost = this;
}

// Unlinks this host from the chain of live hosts, wherever it stands in it,
// so that a host destroyed before a newer one leaves no dangling link.
Host::~Host() {
    if (activeHost == this) {
        activeHost = previous_;
        return;
    }
    // With hosts A, B and C made in that order, destroying B finds C as the newer one and links it
    // to A; C stays active.
    for (Host* newer = activeHost; newer != nullptr; newer = newer->previous_) {
        if (newer->previous_ == this) {
            newer->previous_ = previous_;
            return;
        }
    }
}

void Host::useAlternateContext(bool enabled) noexcept {
    gcb_.alternateContext = enabled ? &alternateContext_ : nullptr;
}

void Host::install(int vector, int slot, HostOperation operation) {
    if (vector < 0 || vector >= hostVectorCount || slot < 0 || slot >= hostVectorSlotCount) {
        std::fprintf(stderr, "zxhost: no slot %d in vector %d\n", slot, vector);
        std::abort();
    }
    // A vector's table is made on its first install, with every slot null, so the GCB has no table
    // for a vector without routines.
    if (!vectors_[vector]) {
        vectors_[vector] = std::make_unique<HostOperation[]>(hostVectorSlotCount);
        gcb_.vectors[vector] = vectors_[vector].get();
    }
    vectors_[vector][slot] = operation;
}

HostOperation Host::installed(int vector, int slot) const noexcept {
    if (vector < 0 || vector >= hostVectorCount || slot < 0 || slot >= hostVectorSlotCount) return nullptr;
    return vectors_[vector] ? vectors_[vector][slot] : nullptr;
}

Host& Host::active() {
    if (activeHost == nullptr) {
        std::fprintf(stderr, "zxhost: a host routine was called with no host alive\n");
        std::abort();
    }
    return *activeHost;
}

// The record starts with the handle, so the handle's address is the record's.
Connector* Host::loadExtension(HostKernelHandle* kernel, const uint32_t* name, int64_t characters, void* context) {
    // The owner comes from the kernel record, not from active(), so a load reaches the host whose
    // GCB was used even when a newer host is alive.
    Host& host = *reinterpret_cast<KernelRecord*>(kernel)->owner;
    std::string failure;
    Connector* connector = host.extensions_.load(name, characters, context, failure);
    // An empty failure means no library was looked for, so an unknown name with libraries off
    // gives null without a log line.
    if (connector == nullptr && !failure.empty()) host.log_.logHostLine(3, failure);
    return connector;
}

}  // namespace zxhost
