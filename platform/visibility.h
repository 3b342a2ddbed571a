/*
 * Marks the module's exported names. The module is built with hidden
 * visibility; only what carries ZXSRV_EXPORT (and is listed in the
 * module's export list) is seen by the host and by sibling modules.
 */
#ifndef ZXSRV_PLATFORM_VISIBILITY_H
#define ZXSRV_PLATFORM_VISIBILITY_H

#if defined(__GNUC__)
#define ZXSRV_EXPORT __attribute__((visibility("default")))
#else
#define ZXSRV_EXPORT
#endif

#endif
