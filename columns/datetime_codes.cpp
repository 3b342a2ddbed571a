// The host's datetime handles: the informat that reads the service's
// datetime texts (inbound) and the format that writes ISO 8601 (outbound).
#include "columns/field_types.h"
#include "platform/host.h"
#include "platform/text_literal.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

constexpr TextLiteral isoFormat = "IS8601DT";
constexpr TextLiteral anyDateTimeInformat = "ANYDTDTM";

void* resolve(TextLiteral name, int32_t kind) {
    void* handle = nullptr;
    host::xfrname(host::taskHandle(), name.text, name.length, kind, 0, &handle);
    return handle;
}

}  // namespace

void* resolveDateTimeFormat() noexcept { return resolve(isoFormat, 'F'); }

void* resolveDateTimeInformat() noexcept { return resolve(anyDateTimeInformat, 'I'); }

}  // namespace zxsrv

extern "C" void* getInboundCode(void) { return zxsrv::resolveDateTimeInformat(); }

extern "C" void* getOutboundCode(void) { return zxsrv::resolveDateTimeFormat(); }
