// The modes zxsrvpl1 runs in.
#include "module/modes.h"

namespace zxsrv {

namespace {

constexpr ProcedureModes modes = {
    {prepareRun, runService},
    {prepareListing, listFields},
};

}  // namespace

const ProcedureModes& serviceModes() noexcept { return modes; }

}  // namespace zxsrv
