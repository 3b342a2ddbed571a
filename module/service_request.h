/*
 * The procedure's parameter block, filled by the host and passed by
 * address to zxsrvpl1: sixteen pointer-sized fields in this order. The
 * procedure never writes into the block; it only writes the 32-bit value
 * that returnCode points to, once, at every exit.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_MODULE_SERVICE_REQUEST_H
#define ZXSRV_MODULE_SERVICE_REQUEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostTable HostTable;

typedef struct ServiceRequest {
    const char* serviceName;         /* name of the service on the server */
    const char* serverUrl;           /* server address with its scheme; "https://" asks for TLS */
    const int32_t* port;             /* server port */
    const int32_t* blockSize;        /* rows per block; 0: all rows in one block */
    const int32_t* timeout;          /* time-out of both connections */
    const char* userName;            /* user of both connections */
    const char* password;            /* password of both connections; never logged */
    int64_t trimText;                /* non-zero: trailing blanks are trimmed from character inputs */
    int64_t allowAbsentColumns;      /* non-zero: a service input with no table column is accepted */
    HostTable* inputTable;           /* the open input table */
    HostTable* outputTable;          /* the open output table */
    int32_t* returnCode;             /* receives the return code */
    int64_t listFields;              /* non-zero: describe the service's fields instead of running it */
    int64_t suppressListLog;         /* non-zero: the listing writes no log lines */
    const char* macroText;           /* macro assignments sent with every execution, or null */
    const int32_t* minServerVersion; /* lowest server major version accepted */
} ServiceRequest;

/* Return codes written through returnCode. */
enum ServiceReturnCode {
    returnFinished = 0,          /* finished */
    returnServiceFailed = 1012,  /* the connector or the server failed */
    returnListingMemory = 1016,  /* the listing's row buffer could not be obtained */
    returnTableFailed = 1020     /* a table or binding failed */
};

#ifdef __cplusplus
}
#endif

#endif
