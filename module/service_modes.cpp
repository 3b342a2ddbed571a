// The two modes of the procedure. Running the service and listing its
// fields are not built yet: their preparation reports failure, so that a
// call ends with the table return code and releases everything.
#include "module/procedure.h"

namespace zxsrv {

namespace {

bool prepareNotAvailable(ProcedureCall&) { return false; }
int32_t workNotAvailable(ProcedureCall&) { return returnTableFailed; }

constexpr ProcedureModes modes = {
    {prepareNotAvailable, workNotAvailable},
    {prepareNotAvailable, workNotAvailable},
};

}  // namespace

const ProcedureModes& serviceModes() noexcept { return modes; }

}  // namespace zxsrv
