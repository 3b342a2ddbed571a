/*
 * The host runtime as the module sees it: the global control block (GCB)
 * that the host hands to mcn_main, the records it points to, the
 * signature, vector and slot of every host routine the module calls,
 * and (for C++) one inline stub per routine.
 *
 * The layout is ours. The stand-in host includes this same header to build
 * its GCB, so both sides agree by construction. Everything above the C++
 * section compiles as C.
 *
 * Ownership: everything reachable from the GCB belongs to the host and
 * lives as long as the host; the module never frees any of it.
 */
#ifndef ZXSRV_PLATFORM_HOST_H
#define ZXSRV_PLATFORM_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "platform/anchors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Connector Connector;
typedef struct HostTable HostTable;                       /* an open host table */
typedef struct HostVector HostVector;                     /* a read or write binding on a table */
typedef struct HostAccessRecord HostAccessRecord;         /* a table access record */
typedef struct HostColumnDescriptor HostColumnDescriptor; /* the host's description of one column */

/* One entry of a service vector; cast to the routine's own type before the call. */
typedef void (*HostOperation)(void);

enum {
    hostVectorCount = 256,     /* entries of GCB.vectors and GCB.GCB_TSSVEC */
    hostVectorSlotCount = 512  /* operations in every service vector */
};

/* ---- Records reachable from the GCB -------------------------------- */

typedef struct HostTask {
    void* taskHandle;                  /* the current task; passed to the routines that take it */
} HostTask;

typedef struct HostPool HostPool;
typedef struct HostPoolOperations {
    void* (*allocate)(HostPool* pool, int64_t size, int32_t flags);          /* the pool's first operation: a block of size bytes, or null; its bytes are not set */
    void (*release)(HostPool* pool, void* block, int32_t zero, int32_t four); /* vmfree_handler: gives a block back; called with (0, 4) */
} HostPoolOperations;
struct HostPool {
    const HostPoolOperations* operations; /* the pool's operations, owned by the host */
};

enum {
    poolFlagsDefault = 0x3006, /* every block of the module */
    poolFlagsTemporary = 0x2006 /* short-lived scratch buffers */
};

typedef struct HostContext {
    HostTask* task;            /* task record of this context */
    HostPool* pool;            /* memory pool of this context */
} HostContext;

typedef struct HostTranscoder HostTranscoder;
/* Converts source bytes into target; *produced receives the bytes written.
   *flags is an in/out word, set to 1 by the caller. 0 on success. */
typedef int32_t (*TranscodeFunction)(HostTranscoder* transcoder, const void* source, int64_t sourceBytes,
                                     void* target, int64_t targetCapacity, int64_t* produced, int32_t* flags);
struct HostTranscoder {
    TranscodeFunction transcode;       /* the transcoder's one operation */
};

typedef struct HostLocale {
    int32_t encoding;                  /* number of the host's current encoding (20 is UTF-8) */
    HostTranscoder* hostToWide;        /* host encoding -> 32-bit characters */
    HostTranscoder* wideToHost;        /* 32-bit characters -> host encoding */
    HostTranscoder* hostToUtf8;        /* host encoding -> UTF-8 */
    HostTranscoder* utf8ToHost;        /* UTF-8 -> host encoding */
} HostLocale;

typedef struct HostEncodingInfo {
    int8_t maxBytesPerCharacter;       /* most bytes one character takes */
    int8_t minBytesPerCharacter;       /* fewest bytes one character takes */
} HostEncodingInfo;

typedef struct HostEncodingService HostEncodingService;
struct HostEncodingService {
    int32_t (*encodingInfo)(HostEncodingService* service, int32_t encoding, HostEncodingInfo* info); /* 0 with *info filled */
    int32_t (*encodingDiffers)(HostEncodingService* service, int32_t encoding, int32_t other, int64_t zero); /* non-zero when they differ */
};

enum { encodingUtf8 = 20 };

/* Loads the named connector extension: name in UTF-32 units, characters
   without the terminating zero unit; context is extensionContext or null.
   Returns the new connector, owned by the caller until its release, or null. */
typedef Connector* (*LoadExtensionFunction)(HostKernelHandle* kernel, const uint32_t* name, int64_t characters,
                                            void* context);
enum { kernelLoadExtensionSlot = 9 };

struct HostKernelHandle {
    const HostOperation* operations;   /* the kernel's operations; slot 9 is loadExtension */
    void* extensionContext;            /* handed to the basic and TLS connectors when they load */
    HostEncodingService* encodingService; /* encoding facts; null when the host has none */
};

struct GCB {
    HostOperation* vectors[hostVectorCount]; /* service vectors by number, each hostVectorSlotCount operations */
    uint8_t GCB_TSSVEC[hostVectorCount];     /* a byte per vector; every stub clears its vector's byte (atomically) */
    HostTask* task;                          /* task record with taskHandle */
    HostPool* pool;                          /* memory pool */
    HostLocale* locale;                      /* current encoding and transcoders */
    HostKernelHandle* kernel;                /* kernel handle, copied into Exported_JWHandle */
    HostContext* alternateContext;           /* when not null, supplies the task record and pool instead */
};

/* The record handed to the value formatters and readers: 80 bytes. */
typedef struct FormatRequest {
    int32_t width;             /* 0x00 output width, text length, or 15 for numeric reading */
    int32_t decimals;          /* 0x04 */
    const void* source;        /* 0x08 the double (formatting) or the text (reading) */
    int32_t sourceLength;      /* 0x10 */
    int32_t reserved14;        /* 0x14 */
    void* destination;         /* 0x18 the text buffer (formatting) or the double (reading) */
    int32_t destinationLength; /* 0x20 */
    int32_t reserved24;        /* 0x24 */
    int64_t reserved28;        /* 0x28 */
    void* taskHandle;          /* 0x30 */
    int32_t reserved38;        /* 0x38 */
    uint8_t reserved3c[20];    /* 0x3c-0x4f */
} FormatRequest;

enum {
    hostStatusNoValue = (int32_t)0x8000600A,      /* an option without a value */
    hostStatusEmptyValue = (int32_t)0x8000600D,   /* an option set to nothing */
    hostStatusTooWide = (int32_t)0x8000200D,      /* a number too wide for its field */
    hostStatusFormatNote = 0x1D83A,               /* formatter success with a note */
    hostTranscodeInvalidInput = (int32_t)0x803FE807, /* the source is not valid in its encoding */
    hostTranscodeTargetFull = (int32_t)0x803FE808,   /* the target has no room for the next character */
    hostTranscodeUnmappable = (int32_t)0x803FE813    /* a character the target encoding cannot hold */
};

/* ---- Tables ----------------------------------------------------------- */

/* Reaches one table for reading or writing. The procedure clears it and
   sets its table; the record engine fills in the rest. */
struct HostAccessRecord {
    HostTable* table;          /* the table this record reaches */
    int32_t requestCode;       /* accessReadNext before a read */
    uint32_t flags;            /* accessCountFlag: the read is to be counted */
    uint8_t* row;              /* the row the engine has read, or null */
    int64_t reserved[4];       /* the host's */
};

enum {
    accessReadNext = 11,       /* request code: read the next row */
    accessCountFlag = 0x40     /* flags: count the row read */
};

/* Entry 0 reads the next row (status 0, row in access->row), entry 3
   writes the table's current row. A read past the last row gives
   hostStatusEndOfRows, which xofprc hands back unchanged: the table's end,
   not a fault. Any other non-zero status is a fault: a read or a write the
   host refused. */
typedef int32_t (*RecordRoutine)(HostAccessRecord* access);
typedef struct HostRecordEngine {
    RecordRoutine entries[4];  /* 0 read, 3 write; 1 and 2 the host's */
} HostRecordEngine;

enum {
    engineReadEntry = 0,
    engineWriteEntry = 3
};

enum { hostStatusEndOfRows = (int32_t)0x80004001 }; /* a read found no row left */

struct HostTable {
    const HostRecordEngine* engine; /* the table's record engine */
    int32_t status;            /* status of the last record routine */
    uint32_t flags;            /* tableErrorFlag after a failure */
    int64_t rowsRead;          /* rows counted as read */
    uint8_t* currentRow;       /* the current row's bytes */
    int64_t rowLength;         /* bytes of one row */
    /* the host's own state follows */
};

enum { tableErrorFlag = 2 };

/* A read binding (values from a row into bound variables) or a write
   binding (values from bound variables into a row). The host owns it; it
   lives until xvgett or xvputt. */
typedef int32_t (*TransferRoutine)(HostVector* vector);
struct HostVector {
    HostTable* table;          /* the table it binds */
    uint32_t flags;            /* vectorDirectRead / vectorDirectWrite: transfer may be called directly */
    int32_t reserved;
    TransferRoutine transfer;  /* moves the values between row and the bound variables */
    uint8_t* row;              /* the row transfer reads from (read) or writes to (write) */
    /* the host's own state follows */
};

enum {
    vectorDirectRead = 1,
    vectorDirectWrite = 2
};

/* What xoinfo tells. */
enum {
    tableInfoRowCount = 2,     /* int64_t: the row count, -1 when unknown */
    tableInfoMemberType = 16,  /* hostMemberTypeLength characters, blank-padded, no terminator */
    hostMemberTypeLength = 16
};

/* The host's description of one table column: 232 bytes. */
struct HostColumnDescriptor {
    uint8_t reserved00[0x18];
    int16_t formatWidth;       /* 0x18 */
    uint8_t reserved1a[2];
    int16_t informatWidth;     /* 0x1c */
    uint8_t reserved1e[0x1a];
    int32_t length;            /* 0x38 column length in bytes */
    uint8_t reserved3c[4];
    int16_t nameLength;        /* 0x40 length of the column name */
    uint8_t reserved42[2];
    uint8_t kind;              /* 0x44 HostColumnKind: 1 numeric, 2 character */
    uint8_t reserved45[2];
    uint8_t formatFlags;       /* 0x47 */
    uint8_t reserved48[0x10];
    int64_t valueClass;        /* 0x58 */
    uint8_t reserved60[8];
    const char* name;          /* 0x68 the column name, not NUL-terminated */
    uint8_t reserved70[0xc];
    int16_t displayWidth;      /* 0x7c */
    uint8_t reserved7e[0x22];
    const char* formatName;    /* 0xa0 the format name, not NUL-terminated */
    const char* secondName;    /* 0xa8 a second name field */
    int16_t formatNameLength;  /* 0xb0 */
    int16_t secondNameLength;  /* 0xb2 */
    uint8_t reservedb4[0x34];
};

/* ---- Host routines: signature, vector and slot --------------------- */

typedef int32_t (*XpmlogFunction)(int32_t set, int32_t number, ...);
typedef int32_t (*XpmrlogFunction)(void* taskHandle, int32_t set, int32_t number, const char* text);
typedef int32_t (*XpslogFunction)(const char* format, ...);
typedef int32_t (*WyrcgetFunction)(const char* name, int32_t nameLength, int64_t zero1, int64_t zero2, int64_t zero3,
                                   char* buffer, int32_t* length, void* taskHandle);
typedef int32_t (*XyrcgefFunction)(const char* name, int32_t nameLength, int64_t zero1, int64_t zero2, int64_t zero3,
                                   char** bufferAddress, int32_t* length, int64_t zero4, void* taskHandle);
typedef int32_t (*WzosvarFunction)(const char* name, int32_t nameLength, char* buffer, int32_t capacity,
                                   int32_t* length);
typedef int32_t (*WzrlchrFunction)(const char* text, int32_t length, int32_t mode, int32_t* lengthWord,
                                   int64_t* value);
typedef int32_t (*WzstrloFunction)(char* text, int32_t length);
typedef int32_t (*WzrftrcFunction)(const void* stored, int32_t length, double* value);
typedef int32_t (*WzcftrcFunction)(void* destination, int32_t length, double value);
typedef int32_t (*XfrnameFunction)(void* taskHandle, const char* name, int32_t nameLength, int32_t kind, int64_t zero,
                                   void** handle);
typedef int32_t (*FormatByHandleFunction)(FormatRequest* request, void* handle); /* xfxbin, xfxbpn */
typedef int32_t (*FormatFunction)(FormatRequest* request);                       /* zfmb, wzifmn */
typedef int32_t (*XoinfoFunction)(HostTable* table, int32_t item, void* out);
typedef int32_t (*XvfindFunction)(HostTable* table, const char* name, int32_t nameLength, int32_t* index, int64_t zero);
typedef int32_t (*XvnameFunction)(HostTable* table, int32_t index, HostColumnDescriptor** descriptor);
typedef int32_t (*XvgetiFunction)(HostTable* table, int32_t count, HostVector** vector);
typedef int32_t (*XvgetdFunction)(HostVector* vector, int32_t column, int64_t zero1, void* buffer, int32_t length,
                                  int32_t kind, int64_t zero2, int64_t zero3);
typedef int32_t (*TableFunction)(HostTable* table);                       /* xvsele */
typedef int32_t (*VectorFunction)(HostVector* vector);                    /* xvgete, xvgett, xvpute, xvputt */
typedef int32_t (*VectorMoveFunction)(HostVector* vector, int64_t zero);  /* xyvget, xyvput */
typedef int32_t (*XvputiFunction)(HostTable* table, int32_t count, int64_t zero, HostVector** vector);
typedef int32_t (*XvnameiFunction)(HostColumnDescriptor* descriptor);
typedef int32_t (*XvputdFunction)(HostVector* vector, HostColumnDescriptor* descriptor, int64_t zero1, void* buffer,
                                  int32_t length, int32_t* hostWord, int64_t zero2);
typedef int32_t (*XofprcFunction)(HostAccessRecord* access, int32_t status, int32_t operation);

enum {
    systemVector = 0,     /* system services */
    serviceVector = 39,   /* messages, option lookup, formats */
    variableVector = 48,  /* variable names and record status */
    tableVector = 212     /* table bindings */
};

enum HostSlot {
    xpmlogSlot = 70, xpmrlogSlot = 125, xpslogSlot = 89, xyrcgefSlot = 56,
    xfrnameSlot = 27, xfxbinSlot = 20, xfxbpnSlot = 22, zfmbSlot = 185,
    wyrcgetSlot = 265, wzosvarSlot = 316, wzrlchrSlot = 320, wzstrloSlot = 330,
    wzrftrcSlot = 318, wzcftrcSlot = 281, wzifmnSlot = 305,
    xofprcSlot = 39, xvnameSlot = 42, xvnameiSlot = 43,
    xoinfoSlot = 50, xvfindSlot = 60,
    xvgetiSlot = 61, xvgetdSlot = 62, xvseleSlot = 63, xvgeteSlot = 64, xyvgetSlot = 65, xvgettSlot = 66,
    xvputiSlot = 71, xvputdSlot = 72, xvputeSlot = 73, xyvputSlot = 74, xvputtSlot = 75
};

#ifdef __cplusplus
}
#endif

/* ---- Stubs (module side) -------------------------------------------- */
#ifdef __cplusplus
#include <atomic>
#include <type_traits>

namespace zxsrv::host {

// The anchored GCB and what it points to; null before mcn_main anchored a
// GCB, or where the host has none of them.
inline GCB* controlBlock() noexcept { return v_global_gcb_anchor; }

// The operation at (vector, slot) of the anchored GCB, with the vector's
// byte in GCB_TSSVEC cleared first, as every host call requires. Procedure
// calls on several threads share the one GCB, so the byte is cleared with a
// relaxed atomic store (a plain byte store on every machine we build for):
// the threads' stores of the same zero do not race, and nothing is ordered
// by them.
template <class Function>
inline Function bound(int vector, int slot) noexcept {
    GCB* gcb = controlBlock();
    std::atomic_ref<uint8_t>(gcb->GCB_TSSVEC[vector]).store(0, std::memory_order_relaxed);
    return reinterpret_cast<Function>(gcb->vectors[vector][slot]);
}

// The context that supplies the task record and the pool.
inline HostContext activeContext() noexcept {
    GCB* gcb = controlBlock();
    if (gcb == nullptr) return HostContext{nullptr, nullptr};
    if (gcb->alternateContext != nullptr) return *gcb->alternateContext;
    return HostContext{gcb->task, gcb->pool};
}

inline void* taskHandle() noexcept {
    HostTask* task = activeContext().task;
    return task != nullptr ? task->taskHandle : nullptr;
}

inline HostLocale* locale() noexcept {
    GCB* gcb = controlBlock();
    return gcb != nullptr ? gcb->locale : nullptr;
}

// The kernel handle mcn_main kept, with the extension loader and the
// encoding service.
inline HostKernelHandle* kernel() noexcept { return Exported_JWHandle; }

inline HostEncodingService* encodingService() noexcept {
    HostKernelHandle* handle = kernel();
    return handle != nullptr ? handle->encodingService : nullptr;
}

// Integer inserts of numbered messages travel as 64-bit values.
template <class... Inserts>
constexpr bool insertsAreWide = ((!std::is_integral_v<Inserts> || sizeof(Inserts) == 8) && ...);

// Memory
inline void* vmalloc_handler(HostPool* pool, int64_t size, int32_t flags) noexcept {
    return pool->operations->allocate(pool, size, flags);
}
inline void vmfree_handler(HostPool* pool, void* block, int32_t zero, int32_t four) noexcept {
    pool->operations->release(pool, block, zero, four);
}

// Messages
template <class... Inserts>
inline int32_t xpmlog(int32_t set, int32_t number, Inserts... inserts) noexcept {
    static_assert(insertsAreWide<Inserts...>, "integer inserts are passed as 64-bit values");
    return bound<XpmlogFunction>(serviceVector, xpmlogSlot)(set, number, inserts...);
}
inline int32_t xpmrlog(void* task, int32_t set, int32_t number, const char* text) noexcept {
    return bound<XpmrlogFunction>(serviceVector, xpmrlogSlot)(task, set, number, text);
}
template <class... Values>
inline int32_t xpslog(const char* format, Values... values) noexcept {
    static_assert(insertsAreWide<Values...>, "integer values are passed as 64-bit values");
    return bound<XpslogFunction>(serviceVector, xpslogSlot)(format, values...);
}

// Options and environment
inline int32_t wyrcget(const char* name, int32_t nameLength, int64_t zero1, int64_t zero2, int64_t zero3,
                       char* buffer, int32_t* length, void* task) noexcept {
    return bound<WyrcgetFunction>(systemVector, wyrcgetSlot)(name, nameLength, zero1, zero2, zero3, buffer, length,
                                                             task);
}
inline int32_t xyrcgef(const char* name, int32_t nameLength, int64_t zero1, int64_t zero2, int64_t zero3,
                       char** bufferAddress, int32_t* length, int64_t zero4, void* task) noexcept {
    return bound<XyrcgefFunction>(serviceVector, xyrcgefSlot)(name, nameLength, zero1, zero2, zero3, bufferAddress,
                                                              length, zero4, task);
}
inline int32_t wzosvar(const char* name, int32_t nameLength, char* buffer, int32_t capacity,
                       int32_t* length) noexcept {
    return bound<WzosvarFunction>(systemVector, wzosvarSlot)(name, nameLength, buffer, capacity, length);
}

// Values
inline int32_t wzrlchr(const char* text, int32_t length, int32_t mode, int32_t* lengthWord, int64_t* value) noexcept {
    return bound<WzrlchrFunction>(systemVector, wzrlchrSlot)(text, length, mode, lengthWord, value);
}
inline int32_t wzstrlo(char* text, int32_t length) noexcept {
    return bound<WzstrloFunction>(systemVector, wzstrloSlot)(text, length);
}
inline int32_t wzrftrc(const void* stored, int32_t length, double* value) noexcept {
    return bound<WzrftrcFunction>(systemVector, wzrftrcSlot)(stored, length, value);
}
inline int32_t wzcftrc(void* destination, int32_t length, double value) noexcept {
    return bound<WzcftrcFunction>(systemVector, wzcftrcSlot)(destination, length, value);
}

// Formats
inline int32_t xfrname(void* task, const char* name, int32_t nameLength, int32_t kind, int64_t zero,
                       void** handle) noexcept {
    return bound<XfrnameFunction>(serviceVector, xfrnameSlot)(task, name, nameLength, kind, zero, handle);
}
inline int32_t xfxbin(FormatRequest* request, void* handle) noexcept {
    return bound<FormatByHandleFunction>(serviceVector, xfxbinSlot)(request, handle);
}
inline int32_t xfxbpn(FormatRequest* request, void* handle) noexcept {
    return bound<FormatByHandleFunction>(serviceVector, xfxbpnSlot)(request, handle);
}
inline int32_t zfmb(FormatRequest* request) noexcept {
    return bound<FormatFunction>(serviceVector, zfmbSlot)(request);
}
inline int32_t wzifmn(FormatRequest* request) noexcept {
    return bound<FormatFunction>(systemVector, wzifmnSlot)(request);
}

// Tables
inline int32_t xoinfo(HostTable* table, int32_t item, void* out) noexcept {
    return bound<XoinfoFunction>(tableVector, xoinfoSlot)(table, item, out);
}
inline int32_t xvfind(HostTable* table, const char* name, int32_t nameLength, int32_t* index, int64_t zero) noexcept {
    return bound<XvfindFunction>(tableVector, xvfindSlot)(table, name, nameLength, index, zero);
}
inline int32_t xvname(HostTable* table, int32_t index, HostColumnDescriptor** descriptor) noexcept {
    return bound<XvnameFunction>(variableVector, xvnameSlot)(table, index, descriptor);
}
inline int32_t xvgeti(HostTable* table, int32_t count, HostVector** vector) noexcept {
    return bound<XvgetiFunction>(tableVector, xvgetiSlot)(table, count, vector);
}
inline int32_t xvgetd(HostVector* vector, int32_t column, int64_t zero1, void* buffer, int32_t length, int32_t kind,
                      int64_t zero2, int64_t zero3) noexcept {
    return bound<XvgetdFunction>(tableVector, xvgetdSlot)(vector, column, zero1, buffer, length, kind, zero2, zero3);
}
inline int32_t xvsele(HostTable* table) noexcept { return bound<TableFunction>(tableVector, xvseleSlot)(table); }
inline int32_t xvgete(HostVector* vector) noexcept { return bound<VectorFunction>(tableVector, xvgeteSlot)(vector); }
inline int32_t xyvget(HostVector* vector, int64_t zero) noexcept {
    return bound<VectorMoveFunction>(tableVector, xyvgetSlot)(vector, zero);
}
inline int32_t xvgett(HostVector* vector) noexcept { return bound<VectorFunction>(tableVector, xvgettSlot)(vector); }
inline int32_t xvputi(HostTable* table, int32_t count, int64_t zero, HostVector** vector) noexcept {
    return bound<XvputiFunction>(tableVector, xvputiSlot)(table, count, zero, vector);
}
inline int32_t xvnamei(HostColumnDescriptor* descriptor) noexcept {
    return bound<XvnameiFunction>(variableVector, xvnameiSlot)(descriptor);
}
inline int32_t xvputd(HostVector* vector, HostColumnDescriptor* descriptor, int64_t zero1, void* buffer,
                      int32_t length, int32_t* hostWord, int64_t zero2) noexcept {
    return bound<XvputdFunction>(tableVector, xvputdSlot)(vector, descriptor, zero1, buffer, length, hostWord, zero2);
}
inline int32_t xvpute(HostVector* vector) noexcept { return bound<VectorFunction>(tableVector, xvputeSlot)(vector); }
inline int32_t xyvput(HostVector* vector, int64_t zero) noexcept {
    return bound<VectorMoveFunction>(tableVector, xyvputSlot)(vector, zero);
}
inline int32_t xvputt(HostVector* vector) noexcept { return bound<VectorFunction>(tableVector, xvputtSlot)(vector); }
inline int32_t xofprc(HostAccessRecord* access, int32_t status, int32_t operation) noexcept {
    return bound<XofprcFunction>(variableVector, xofprcSlot)(access, status, operation);
}

// Encodings
inline int32_t transcode(HostTranscoder* transcoder, const void* source, int64_t sourceBytes, void* target,
                         int64_t targetCapacity, int64_t* produced, int32_t* flags) noexcept {
    return transcoder->transcode(transcoder, source, sourceBytes, target, targetCapacity, produced, flags);
}

// Extensions, through the kernel handle kept by mcn_main
inline Connector* loadExtension(HostKernelHandle* kernel, const uint32_t* name, int64_t characters,
                                void* context) noexcept {
    auto load = reinterpret_cast<LoadExtensionFunction>(kernel->operations[kernelLoadExtensionSlot]);
    return load(kernel, name, characters, context);
}

}  // namespace zxsrv::host

static_assert(sizeof(FormatRequest) == 80, "FormatRequest is 80 bytes");
static_assert(offsetof(FormatRequest, taskHandle) == 0x30, "FormatRequest layout");
static_assert(sizeof(HostColumnDescriptor) == 232, "HostColumnDescriptor is 232 bytes");
static_assert(offsetof(HostColumnDescriptor, formatWidth) == 0x18 && offsetof(HostColumnDescriptor, informatWidth) == 0x1c &&
                  offsetof(HostColumnDescriptor, length) == 0x38 && offsetof(HostColumnDescriptor, nameLength) == 0x40 &&
                  offsetof(HostColumnDescriptor, kind) == 0x44 && offsetof(HostColumnDescriptor, formatFlags) == 0x47 &&
                  offsetof(HostColumnDescriptor, valueClass) == 0x58 && offsetof(HostColumnDescriptor, name) == 0x68 &&
                  offsetof(HostColumnDescriptor, displayWidth) == 0x7c &&
                  offsetof(HostColumnDescriptor, formatName) == 0xa0 &&
                  offsetof(HostColumnDescriptor, secondName) == 0xa8 &&
                  offsetof(HostColumnDescriptor, formatNameLength) == 0xb0 &&
                  offsetof(HostColumnDescriptor, secondNameLength) == 0xb2,
              "HostColumnDescriptor layout");
#endif

#endif
