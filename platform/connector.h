/*
 * The service connector as the module drives it: a record of operation
 * pointers, slot n at byte offset 8 * n. A connector extension hands one out
 * from loadExtension; the record is the connector itself, so every
 * operation takes it first. An implementation may keep its own state after
 * the record.
 *
 * Conventions of every operation: integers passed in are 64-bit, out
 * values are 32-bit, the result is a status with 0 for success unless the
 * comment says otherwise. Texts handed out (names, values, error texts)
 * belong to the connector and stay valid until the next operation on it;
 * the module copies or logs them at once.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_PLATFORM_CONNECTOR_H
#define ZXSRV_PLATFORM_CONNECTOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Connector Connector;

/* One macro assignment sent with every execution of the service. A macro
   list is a contiguous array of entries; the array and both texts of every
   entry belong to the caller of runExecuteWithMacros, which keeps them for
   the call. */
typedef struct MacroEntry {
    char* name;   /* the macro variable's name, NUL-terminated */
    char* value;  /* its value, NUL-terminated */
} MacroEntry;

/* Slots of the operations the module calls. */
enum ConnectorSlot {
    releaseSlot = 2,
    infoOpenSlot = 24,
    infoSetTimeoutSlot = 25,
    infoSetCredentialsSlot = 26,
    infoPrepareSlot = 27,
    infoCloseSlot = 28,
    infoGetErrorSlot = 29,
    infoGetServerVersionSlot = 30,
    infoGetColumnCountsSlot = 40,
    infoGetInputColumnSlot = 41,
    infoGetOutputColumnSlot = 42,
    runOpenSlot = 43,
    runSetTimeoutSlot = 44,
    runSetCredentialsSlot = 45,
    runPrepareSlot = 46,
    runDefineInputSlot = 47,
    runNewRowSlot = 48,
    runSetValueSlot = 49,
    runExecuteSlot = 50,
    runGetErrorSlot = 51,
    runGetRowCountSlot = 52,
    runGetValueSlot = 55,
    runCloseSlot = 56,
    runExecuteWithMacrosSlot = 57,
    runGetRetriesSlot = 58,
    useIntegratedAuthSlot = 75,
    connectorSlotCount = 76
};

/* What the operations return. The module tells 21, 401 and 1 apart; a
   server's refusal passes as its HTTP status (400 to 599); docs/protocol.md
   says when each is given. */
enum ConnectorStatus {
    connectorOk = 0,
    connectorBadReply = 1,          /* a reply that cannot be understood */
    connectorRowTooLarge = 2,       /* one row is beyond the server's limit on its own */
    connectorUnconvertible = 3,     /* a text that cannot be converted between the host's encoding and UTF-8 */
    connectorUnreachable = 21,      /* the server cannot be reached */
    connectorTimedOut = 22,         /* the server did not answer within the time-out */
    connectorTlsFailed = 23,        /* the certificate or host name is not trusted, or the handshake failed */
    connectorNoIntegratedAuth = 24, /* integrated authentication is not available */
    connectorOutOfOrder = 25,       /* no connection, no service described, or an index out of range */
    connectorRefused = 401,         /* the credentials were refused */
    connectorTooLarge = 413         /* the server's refusal of a block beyond its limits */
};

/* Why a run request of an execution was sent again: the index of its count
   in what runGetRetries hands out. */
enum ConnectorRetryCause {
    retryUnavailable = 0,      /* the server answered 503 */
    retryTooManyRequests = 1,  /* 429 */
    retryBadGateway = 2,       /* 502 */
    retryTimedOut = 3,         /* 408 or 504: the server, or one before it, gave up waiting */
    retryConnectionLost = 4,   /* the connection broke under the request */
    retryCauseCount = 5
};

typedef void (*ConnectorUnused)(void);

struct Connector {
    ConnectorUnused unused0[2];                                         /* slots 0-1 */
    void (*release)(Connector* self);                                   /* 2: frees the connector and everything it handed out */
    ConnectorUnused unused3[21];                                        /* slots 3-23 */
    int32_t (*infoOpen)(Connector* self, const char* serverUrl, int64_t port);          /* 24: opens the information connection */
    int32_t (*infoSetTimeout)(Connector* self, int64_t timeout);                        /* 25: time-out of the information connection */
    int32_t (*infoSetCredentials)(Connector* self, const char* user, const char* password); /* 26: texts may be null */
    int32_t (*infoPrepare)(Connector* self);                                            /* 27 */
    int32_t (*infoClose)(Connector* self);                                              /* 28: follows every infoOpen, failed ones too */
    int32_t (*infoGetError)(Connector* self, const char** message, const char** detail); /* 29: last information error; either text may be null */
    int32_t (*infoGetServerVersion)(Connector* self, void* zero1, void* zero2, int32_t* major, int32_t* minor,
                                    void* zero3);                                       /* 30: 21, 401 and 1 are told apart */
    ConnectorUnused unused31[9];                                        /* slots 31-39 */
    int32_t (*infoGetColumnCounts)(Connector* self, const char* serviceName, int32_t* inputCount,
                                   int32_t* outputCount);                               /* 40 */
    int32_t (*infoGetInputColumn)(Connector* self, int64_t index, const char** name, int32_t* type,
                                  int32_t* length);                                     /* 41: index from 0 */
    int32_t (*infoGetOutputColumn)(Connector* self, int64_t index, const char** name, int32_t* type,
                                   int32_t* length);                                    /* 42: index from 0 */
    int32_t (*runOpen)(Connector* self, const char* serverUrl, int64_t port, const char* serviceName,
                       int64_t inputCount);                                             /* 43: opens the run connection */
    int32_t (*runSetTimeout)(Connector* self, int64_t timeout);                         /* 44 */
    int32_t (*runSetCredentials)(Connector* self, const char* user, const char* password); /* 45 */
    int32_t (*runPrepare)(Connector* self);                                             /* 46 */
    int32_t (*runDefineInput)(Connector* self, int64_t index, const char* name, int32_t type,
                              int64_t length);                                          /* 47: once per field and block */
    int32_t (*runNewRow)(Connector* self);                                              /* 48: starts the next input row */
    int32_t (*runSetValue)(Connector* self, int64_t index, const char* text);           /* 49: NUL-terminated value text */
    int32_t (*runExecute)(Connector* self);                                             /* 50: runs the service on the rows given */
    int32_t (*runGetError)(Connector* self, const char** message, const char** detail); /* 51: last run error */
    int32_t (*runGetRowCount)(Connector* self);                                         /* 52: result: rows returned, 0 or less for none */
    ConnectorUnused unused53[2];                                        /* slots 53-54 */
    const char* (*runGetValue)(Connector* self, int64_t column, int64_t row);           /* 55: result: the value text, or null */
    int32_t (*runClose)(Connector* self);                                               /* 56: ends a connection runOpen opened */
    int32_t (*runExecuteWithMacros)(Connector* self, const MacroEntry* macros, int64_t count); /* 57 */
    /* 58: the resends of the last execution: counts[c] is the number sent
       again for cause c (ConnectorRetryCause), for every c below count;
       zeros before any execution. The module does not call it: a host may,
       after an execution, to show the user. Null in a connector that does
       not count them. */
    int32_t (*runGetRetries)(Connector* self, int32_t* counts, int64_t count);
    ConnectorUnused unused59[16];                                       /* slots 59-74 */
    int32_t (*useIntegratedAuth)(Connector* self);                                      /* 75: asks for integrated authentication */
};

/* What a connector extension exports: one factory, named
   ZX_CONNECTOR_FACTORY_NAME. The host loads lib<name>.so and calls it with
   the context loadExtension received; the connector it returns belongs to
   the caller until its release operation. */
#define ZX_CONNECTOR_FACTORY_NAME "zxConnectorCreate"
typedef Connector* (*ConnectorFactoryFunction)(void* context);

/* Further extension objects that may accompany a connector: records of
   operations of the same kind, whose slot 2 releases the object. The record
   comes from the host pool and is freed by zxsrvUnloadExt. */
typedef struct ConnectorExtras {
    Connector* first;
    Connector* second;
} ConnectorExtras;

#ifdef __cplusplus
}
#define ZXSRV_SLOT_AT(field, slot) static_assert(offsetof(Connector, field) == 8 * (slot), #field " sits at its slot")
#else
#define ZXSRV_SLOT_AT(field, slot) _Static_assert(offsetof(Connector, field) == 8 * (slot), #field " sits at its slot")
#endif
ZXSRV_SLOT_AT(release, releaseSlot);
ZXSRV_SLOT_AT(infoOpen, infoOpenSlot);
ZXSRV_SLOT_AT(infoSetTimeout, infoSetTimeoutSlot);
ZXSRV_SLOT_AT(infoSetCredentials, infoSetCredentialsSlot);
ZXSRV_SLOT_AT(infoPrepare, infoPrepareSlot);
ZXSRV_SLOT_AT(infoClose, infoCloseSlot);
ZXSRV_SLOT_AT(infoGetError, infoGetErrorSlot);
ZXSRV_SLOT_AT(infoGetServerVersion, infoGetServerVersionSlot);
ZXSRV_SLOT_AT(infoGetColumnCounts, infoGetColumnCountsSlot);
ZXSRV_SLOT_AT(infoGetInputColumn, infoGetInputColumnSlot);
ZXSRV_SLOT_AT(infoGetOutputColumn, infoGetOutputColumnSlot);
ZXSRV_SLOT_AT(runOpen, runOpenSlot);
ZXSRV_SLOT_AT(runSetTimeout, runSetTimeoutSlot);
ZXSRV_SLOT_AT(runSetCredentials, runSetCredentialsSlot);
ZXSRV_SLOT_AT(runPrepare, runPrepareSlot);
ZXSRV_SLOT_AT(runDefineInput, runDefineInputSlot);
ZXSRV_SLOT_AT(runNewRow, runNewRowSlot);
ZXSRV_SLOT_AT(runSetValue, runSetValueSlot);
ZXSRV_SLOT_AT(runExecute, runExecuteSlot);
ZXSRV_SLOT_AT(runGetError, runGetErrorSlot);
ZXSRV_SLOT_AT(runGetRowCount, runGetRowCountSlot);
ZXSRV_SLOT_AT(runGetValue, runGetValueSlot);
ZXSRV_SLOT_AT(runClose, runCloseSlot);
ZXSRV_SLOT_AT(runExecuteWithMacros, runExecuteWithMacrosSlot);
ZXSRV_SLOT_AT(runGetRetries, runGetRetriesSlot);
ZXSRV_SLOT_AT(useIntegratedAuth, useIntegratedAuthSlot);
#undef ZXSRV_SLOT_AT
#ifdef __cplusplus
static_assert(sizeof(Connector) == 8 * connectorSlotCount, "the record holds every slot");
#endif

#endif
