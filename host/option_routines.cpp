// wyrcget, xyrcgef and wzosvar: host system options and the environment.
#include "host/routines.h"

namespace zxhost {

namespace {

// The unnamed parameters are ignored, but they must stay: installRoutine takes a function of
// exactly the type WyrcgetFunction.
int32_t wyrcget(const char* name, int32_t nameLength, int64_t, int64_t, int64_t, char* buffer, int32_t* length,
                void*) {
    return Host::active().options().fetch(name, nameLength, buffer, length);
}

int32_t xyrcgef(const char* name, int32_t nameLength, int64_t, int64_t, int64_t, char** bufferAddress,
                int32_t* length, int64_t, void*) {
    // The caller passes the address of its buffer pointer, hence the extra step. A null address
    // becomes a null buffer, for which fetch copies nothing but still reports the length.
    char* buffer = bufferAddress != nullptr ? *bufferAddress : nullptr;
    return Host::active().options().fetch(name, nameLength, buffer, length);
}

int32_t wzosvar(const char* name, int32_t nameLength, char* buffer, int32_t capacity, int32_t* length) {
    return Host::active().options().fetchEnvironment(name, nameLength, buffer, capacity, length);
}

}  // namespace

void installOptionRoutines(Host& host) {
    // Naming the function type lets the compiler check each signature before installRoutine casts
    // it away.
    installRoutine<WyrcgetFunction>(host, systemVector, wyrcgetSlot, wyrcget);
    installRoutine<XyrcgefFunction>(host, serviceVector, xyrcgefSlot, xyrcgef);
    installRoutine<WzosvarFunction>(host, systemVector, wzosvarSlot, wzosvar);
}

}  // namespace zxhost
