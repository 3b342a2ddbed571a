// The procedure entry named by pcn_ZXSRVPL1.
#include "module/procedure.h"
#include "zxsrv.h"

extern "C" void zxsrvpl1(void* /*context*/, const ServiceRequest* request) {
    zxsrv::runProcedure(request, zxsrv::serviceModes());
}
