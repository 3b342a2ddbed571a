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

/* ---- Server address and connection defaults -------------------------- */

/* A server URL for host: a copy when it begins with "https://" or "http://",
   else "http://" in front; "http://" for null. From the host pool, freed with
   freeFullHost; null when the pool is exhausted. */
ZXSRV_EXPORT char* allocFullHost(const char* host);
ZXSRV_EXPORT void freeFullHost(char* url);
/* The host option "ZXSRVHOST", else "localhost", in buffer (capacity length). */
ZXSRV_EXPORT char* getDefaultHost(char* buffer, int32_t length);
/* The host option "ZXSRVPORT", else 21036 (21037 for the wireline protocol). */
ZXSRV_EXPORT int32_t getDefaultPort(void);
/* The host option "ZXSRVTIMEOUT", else the environment variable, else 10. */
ZXSRV_EXPORT int32_t getDefaultTimeout(void);
/* "ZXSRVPL1", or "ZXSRVPL2" for zxsrvprotocol=wireline; constant, never freed. */
ZXSRV_EXPORT const char* getProtocolOption(void);
/* 1 when the server version is supported (always with srvverchk=off), else 0;
   minor below 0 when the caller has none. */
ZXSRV_EXPORT int32_t isSupportedServer(int32_t major, int32_t minor);
/* 0: lowest supported major version (9); 1: lowest minor (-1); 2: 0; else -1. */
ZXSRV_EXPORT int32_t getSupportedServerVersion(int32_t which);

/* ---- Job status -------------------------------------------------------- */

/* 0 finished, 1 failed, 2 running, 3 queued, 4 empty or not recognised. */
ZXSRV_EXPORT double getStatus(const char* statusText);

/* ---- Value conversions -------------------------------------------------- */

/* Host text -> UTF-8 in destination (capacity + 1 bytes, NUL-terminated), and
   UTF-8 -> host text blank-padded to width (no NUL). 0 success, 1 invalid
   input, 2 target full, 3 unmappable character, 4 other. */
ZXSRV_EXPORT int32_t toUTF8(char* destination, int32_t capacity, const char* source, int32_t sourceLength);
ZXSRV_EXPORT int32_t fromUTF8(char* destination, int32_t width, const char* source, int32_t sourceLength);
/* Value to text; destination holds width + 1 bytes; a NaN is missing (empty text). */
ZXSRV_EXPORT int32_t dateTimeToString(char* destination, int32_t width, void* format, double value);
ZXSRV_EXPORT int32_t doubleToString(char* destination, int32_t width, double value);
ZXSRV_EXPORT int32_t intToBoolean(char* destination, int32_t width, double value);
ZXSRV_EXPORT int32_t intToString(char* destination, int32_t width, double value);
/* Text to value; an empty text stores the missing value (booleans: and fail). */
ZXSRV_EXPORT int32_t stringToInt(double* result, const char* text);
ZXSRV_EXPORT int32_t stringToIntL(double* result, const char* text, int64_t length);
ZXSRV_EXPORT int32_t booleanToDouble(double* result, const char* text);
ZXSRV_EXPORT int32_t stringToDouble(double* result, const char* text);
ZXSRV_EXPORT int32_t stringToDoubleL(double* result, const char* text, int64_t length);
ZXSRV_EXPORT int32_t stringToDate(double* result, const char* text, void* informat);
/* The "ANYDTDTM" informat and the "IS8601DT" format, or null. */
ZXSRV_EXPORT void* getInboundCode(void);
ZXSRV_EXPORT void* getOutboundCode(void);
/* Bytes that characters take at most in the host's current encoding. */
ZXSRV_EXPORT int32_t getMaxStringSize(int32_t characters);
/* 1 when the host's current encoding is not UTF-8 (or cannot be told), else 0. */
ZXSRV_EXPORT int32_t isTranscodingNeeded(void);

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
