// The procedure's two modes: running the service over the input table, and
// listing the service's fields.
#ifndef ZXSRV_MODULE_MODES_H
#define ZXSRV_MODULE_MODES_H

#include "module/procedure.h"

namespace zxsrv {

bool prepareRun(ProcedureCall& call) noexcept;
int32_t runService(ProcedureCall& call) noexcept;

bool prepareListing(ProcedureCall& call) noexcept;
int32_t listFields(ProcedureCall& call) noexcept;

}  // namespace zxsrv

#endif
