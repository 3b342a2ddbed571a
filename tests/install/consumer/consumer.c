/* The public header included from C, and an exported routine called. */
#include <zxsrv.h>

int32_t supportedMajorVersion(void);

int32_t supportedMajorVersion(void) { return getSupportedServerVersion(0); }
