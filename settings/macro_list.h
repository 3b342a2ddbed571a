// Macro lists: arrays of MacroEntry whose array and texts come from the
// host pool and belong to the list's owner.
#ifndef ZXSRV_SETTINGS_MACRO_LIST_H
#define ZXSRV_SETTINGS_MACRO_LIST_H

#include <cstdint>

#include "settings/macro_entry.h"

namespace zxsrv {

// Frees the name and then the value of each of the count entries (those
// present), then the list. Null does nothing.
void freeMacroList(MacroEntry* list, int64_t count) noexcept;

}  // namespace zxsrv

#endif
