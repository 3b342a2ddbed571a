// The module's registration with the host: the anchors kept by mcn_main and
// the static records through which the host finds zxsrvpl1.
#include "module/build_stamp.h"
#include "platform/host.h"
#include "zxsrv.h"

namespace {

constexpr char copyrightLine[] =
    "Copyright (C) 2026 The zxsrv developers. Distributed under the terms in the file LICENSE";
static_assert(sizeof copyrightLine - 1 == 88, "the copyright line is 88 characters");

}  // namespace

extern "C" {

const ProcedureControl pcn_ZXSRVPL1 = {
    {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    1024,
    1024,
    {'z', 'x', 's', 'r', 'v', 'p', 'l', '1'},
    0,
    &zxsrvpl1,
    1,
    0x2A51,      // identifying number, 14 bits
    0x2A5A7C01,  // second identifying number, 30 bits
    15,
};

const ProcedureControl* const mcn_pcns[2] = {&pcn_ZXSRVPL1, nullptr};

const ImageInformation vi_mcn = {
    "XEL_Image_Information=",
    0x7A780001,  // identifying number of the image, 32 bits
    8,
    ZXSRV_RELEASE_NUMBER,
    "zxsrv " ZXSRV_VERSION,
    ZXSRV_BUILD_DATE,
    mcn_pcns,
    copyrightLine,
    "001",
};

void himodcn(void) {}

const ImageInformation* mcn_main(GCB* gcbAnchor, void* pidbAnchor) {
    v_global_gcb_anchor = gcbAnchor;
    v_global_pidb_anchor = pidbAnchor;
    himodcn();
    Exported_JWHandle = gcbAnchor != nullptr ? gcbAnchor->kernel : nullptr;
    return &vi_mcn;
}

}  // extern "C"
