/*
 * The records through which the host finds the module's one procedure:
 * vi_mcn (image information, 120 bytes) -> mcn_pcns (list ending in null)
 * -> pcn_ZXSRVPL1 (procedure control, 80 bytes) -> zxsrvpl1. All of them are
 * static data; nothing writes to them at run time.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_MODULE_REGISTRATION_H
#define ZXSRV_MODULE_REGISTRATION_H

#include <stdint.h>

#include "module/service_request.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ProcedureEntry)(void* context, const ServiceRequest* request);

typedef struct ProcedureControl {
    uint8_t marker[8];          /* 0x00 the bytes 00 00 FF FF FF FF FF FF */
    int64_t limit1;             /* 0x08 1024 */
    int64_t limit2;             /* 0x10 1024 */
    char name[8];               /* 0x18 "zxsrvpl1", no terminator */
    int64_t reserved;           /* 0x20 0 */
    ProcedureEntry entry;       /* 0x28 the procedure entry */
    int64_t one;                /* 0x30 1 */
    int64_t identifier;         /* 0x38 identifying number (14 bits used) */
    int64_t secondIdentifier;   /* 0x40 second identifying number (30 bits used) */
    int64_t fifteen;            /* 0x48 15 */
} ProcedureControl;

typedef struct ImageInformation {
    char header[24];                           /* 0x00 "XEL_Image_Information=", zero bytes after */
    uint64_t imageIdentifier;                  /* 0x18 identifying number, 32 bits used */
    uint64_t count;                            /* 0x20 8 */
    char releaseNumber[6];                     /* 0x28 release number text, zero-filled */
    char versionText[20];                      /* 0x2E full version text, zero-filled */
    char buildDate[30];                        /* 0x42 build date "Mon dd yyyy", zero-filled */
    const ProcedureControl* const* procedures; /* 0x60 mcn_pcns */
    const char* copyright;                     /* 0x68 copyright line, 88 characters */
    char tag[8];                               /* 0x70 "001", zero-filled */
} ImageInformation;

enum { versionInformationWords = 26 };

#ifdef __cplusplus
}
static_assert(sizeof(ProcedureControl) == 80, "ProcedureControl is 80 bytes");
static_assert(sizeof(ImageInformation) == 120, "ImageInformation is 120 bytes");
#endif

#endif
