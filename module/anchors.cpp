// The exported anchors; zero until mcn_main stores them.
#include "platform/anchors.h"

extern "C" {
GCB* v_global_gcb_anchor = nullptr;
void* v_global_pidb_anchor = nullptr;
HostKernelHandle* Exported_JWHandle = nullptr;
}
