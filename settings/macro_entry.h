/*
 * One macro assignment sent with every execution of the service. A macro
 * list is a contiguous array of entries; the list and both texts of every
 * entry come from the host pool and belong to the list's owner.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_SETTINGS_MACRO_ENTRY_H
#define ZXSRV_SETTINGS_MACRO_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MacroEntry {
    char* name;   /* the macro variable's name, NUL-terminated */
    char* value;  /* its value, NUL-terminated */
} MacroEntry;

#ifdef __cplusplus
}
#endif

#endif
