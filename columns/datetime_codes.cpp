// The host's datetime handles: the informat that reads the service's
// datetime texts (inbound) and the format that writes ISO 8601 (outbound).
#include "platform/host.h"
#include "zxsrv.h"

namespace {

void* resolve(const char* name, int32_t kind) {
    void* handle = nullptr;
    zxsrv::host::xfrname(zxsrv::host::taskHandle(), name, 8, kind, 0, &handle);
    return handle;
}

}  // namespace

extern "C" void* getInboundCode(void) { return resolve("ANYDTDTM", 'I'); }

extern "C" void* getOutboundCode(void) { return resolve("IS8601DT", 'F'); }
