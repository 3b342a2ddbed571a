/*
 * One record per service field, shared by the input binding (InputColumn)
 * and the output binding (OutputColumn): ten fields in one order. Each
 * record owns one storage block that starts at hostValue; an array of
 * records ends with a record whose hostValue is null. The array's owner
 * frees every record's block, then the array.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_COLUMNS_COLUMNS_H
#define ZXSRV_COLUMNS_COLUMNS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service's field type codes; 1, 2, 3 and 5 are numeric, all others text. */
enum ServiceFieldType {
    fieldString = 0,
    fieldBoolean = 1,
    fieldInteger = 2,
    fieldReal = 3,
    fieldOtherText = 4,
    fieldDateTime = 5
};

/* The host's column kinds. */
enum HostColumnKind {
    kindNumeric = 1,   /* an 8-byte double, possibly stored in fewer bytes */
    kindCharacter = 2  /* fixed length, blank-padded */
};

/* ColumnFlags */
enum { flagTrimText = 0x1 };

typedef struct InputColumn {
    uint8_t* hostValue;    /* start of the record's block and the host value buffer; null ends an array */
    char* valueText;       /* text sent to the service for the current row (output records: null) */
    char* name;            /* NUL-terminated copy of the service field name */
    int32_t serviceType;   /* ServiceFieldType */
    int32_t serviceLength; /* input: capacity of valueText; output: the length the service reports */
    int32_t hostKind;      /* HostColumnKind */
    int32_t hostLength;    /* bytes of the host column */
    int32_t hostIndex;     /* input: the table's column number, -1 when absent */
    uint32_t flags;        /* ColumnFlags, with the transcoding flags ORed in */
    void* dateTimeCode;    /* datetime format (input) or informat (output) handle, or null */
} InputColumn;

typedef InputColumn OutputColumn;

#ifdef __cplusplus
}
#endif

#endif
