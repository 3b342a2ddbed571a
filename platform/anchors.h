/*
 * The module's three exported anchors: one 64-bit word each, zero until
 * mcn_main stores them, never changed afterwards except by a second
 * mcn_main call. Every host call of the module starts from them.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_PLATFORM_ANCHORS_H
#define ZXSRV_PLATFORM_ANCHORS_H

#include "platform/visibility.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GCB GCB;
typedef struct HostKernelHandle HostKernelHandle;

ZXSRV_EXPORT extern GCB* v_global_gcb_anchor;               /* the host's GCB (first argument of mcn_main) */
ZXSRV_EXPORT extern void* v_global_pidb_anchor;             /* the host's second anchor; kept, never read here */
ZXSRV_EXPORT extern HostKernelHandle* Exported_JWHandle;    /* the GCB's kernel handle, copied by mcn_main */

#ifdef __cplusplus
}
#endif

#endif
