/*
 * zxsrv: the public interface of the procedure module libzxsrv.so.
 *
 * Every name the module exports is declared here with its C signature.
 * The host loads the module, calls mcn_main once with its GCB and finds the
 * procedure through the registration records; sibling modules include this
 * header to call the exported routines, which may be used at any time after
 * mcn_main.
 *
 * Conventions: routines return a 32-bit status, 0 for success, and deliver
 * results through out-parameters; no routine throws. Host texts are
 * fixed-length and blank-padded, handled with explicit lengths; texts
 * exchanged with connectors are NUL-terminated. Every block a routine hands
 * over comes from the host pool and belongs to the caller.
 */
#ifndef ZXSRV_H
#define ZXSRV_H

#include <stdint.h>

#include "columns/columns.h"
#include "module/registration.h"
#include "module/service_request.h"
#include "platform/anchors.h"
#include "platform/connector.h"
#include "platform/visibility.h"
#include "settings/macro_entry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Registration ---------------------------------------------------- */

ZXSRV_EXPORT extern const ImageInformation vi_mcn;
ZXSRV_EXPORT extern const ProcedureControl* const mcn_pcns[2];
ZXSRV_EXPORT extern const ProcedureControl pcn_ZXSRVPL1;

/* Keeps the host's anchors and returns the image information. Called once,
   after loading and before any other entry point. */
ZXSRV_EXPORT const ImageInformation* mcn_main(GCB* gcbAnchor, void* pidbAnchor);
/* The module hook: does nothing. */
ZXSRV_EXPORT void himodcn(void);
/* Copies the 26 words of version information into words[0..25]. */
ZXSRV_EXPORT void jwvercn1(uint64_t* words);

/* ---- The procedure --------------------------------------------------- */

/* Runs the service over the input table, or lists its fields; the outcome
   is the return code written through request->returnCode. */
ZXSRV_EXPORT void zxsrvpl1(void* context, const ServiceRequest* request);

/* ---- Option string ("ZXOPTIONS") ------------------------------------- */

/* Finds the first keyLength characters of key (lower case) in the option
   string. 0: found, value delivered; 1: absent or malformed; other: the
   host's own result. On entry *valueLength is valueBuffer's capacity; on
   return it is the value's full length. No terminator is written. */
ZXSRV_EXPORT int32_t getZxOption(const char* key, int32_t keyLength, char* valueBuffer, int32_t* valueLength);
/* 1 for transcode=warn, 2 for transcode=ignore, else 0. */
ZXSRV_EXPORT int32_t getTranscodingOption(void);

/* ---- Connectors ------------------------------------------------------ */

/* Loads the connector chosen by the option string and useTls; *extras is
   set to null. Returns the connector, or null. */
ZXSRV_EXPORT Connector* zxsrvLoadExt(ConnectorExtras** extras, int16_t useTls);
/* Asks the connector for integrated authentication when the option string
   wants it: 0 when not requested, else the connector's status. */
ZXSRV_EXPORT int32_t zxsrvCheckAndLoadIWA(Connector* connector);
/* Releases the extras (if any) and then the connector (if any). Always 0. */
ZXSRV_EXPORT int32_t zxsrvUnloadExt(Connector* connector, ConnectorExtras* extras);
/* Log the connector's last run / information error as message 113. */
ZXSRV_EXPORT void printLvcError(Connector* connector);
ZXSRV_EXPORT void printBxgError(Connector* connector);

/* ---- Text utilities -------------------------------------------------- */

/* Count of 32-bit characters without the trailing blanks (0x20). */
ZXSRV_EXPORT int64_t jwzstrp(const uint32_t* characters, int64_t count);
/* Copies source into the blank-padded target field. */
ZXSRV_EXPORT void vzmp(const char* source, int32_t sourceLength, char* target, int32_t targetLength);
/* Realigns a field in place: code L/l left, R/r right, C/c centre, other: unchanged. */
ZXSRV_EXPORT void wzbjls(char* field, int32_t length, char code, int32_t* contentLength, int32_t* contentStart,
                         char fill);
/* Position of part in text, or -1; a part length of 0 gives 0. */
ZXSRV_EXPORT int32_t wzbndx(const char* text, int32_t textLength, const char* part, int32_t partLength);
/* As wzbndx; a part length below 0 means part is NUL-terminated. */
ZXSRV_EXPORT int32_t wzstndx(const char* text, int32_t textLength, const char* part, int32_t partLength);
/* Writes value right-aligned in width bytes; 0x8000200D and '*' fill when it does not fit. */
ZXSRV_EXPORT int32_t wzclchr(int64_t value, char* field, int32_t width);
/* 0 when equal as blank-padded texts, else -p or p for the first difference at 1-based p. */
ZXSRV_EXPORT int32_t wzstcom(const char* a, int32_t aLength, const char* b, int32_t bLength);
/* Bytes before the first NUL; 0 for null. */
ZXSRV_EXPORT int32_t wzstlen(const char* text);
/* Position of the first byte that differs from / equals the given byte, or -1. */
ZXSRV_EXPORT int32_t wzstnot(const char* text, int32_t length, char byte);
ZXSRV_EXPORT int32_t wzstpos(const char* text, int32_t length, char byte);

#ifdef __cplusplus
}
#endif

#endif
