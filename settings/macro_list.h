// Macro lists: arrays of MacroEntry whose array and texts come from the
// host pool and belong to the list's owner.
#ifndef ZXSRV_SETTINGS_MACRO_LIST_H
#define ZXSRV_SETTINGS_MACRO_LIST_H

#include <cstdint>

#include "platform/connector.h"

namespace zxsrv {

// Parses macro assignments such as 'REGION'='EAST' 'LIMIT'='10': names and
// values in single quotes, taken unchanged; one pair for every "=" in the
// text. Returns the number of entries and hands the list to the caller;
// 0 for a null or empty text and -1 for any failure, with *list untouched
// (0) or null (-1) and nothing left allocated.
int32_t makeMacroList(const char* macroText, MacroEntry** list) noexcept;

// Frees the name and then the value of each of the count entries (those
// present), then the list. Null does nothing.
void freeMacroList(MacroEntry* list, int64_t count) noexcept;

// A macro list of count entries, freed whole unless released.
class MacroList {
public:
    MacroList(MacroEntry* entries, int64_t count) noexcept : entries_(entries), count_(count) {}
    MacroList(const MacroList&) = delete;
    MacroList& operator=(const MacroList&) = delete;
    ~MacroList();

    explicit operator bool() const noexcept { return entries_ != nullptr; }
    MacroEntry& operator[](int64_t index) const noexcept { return entries_[index]; }
    MacroEntry* release() noexcept;

private:
    MacroEntry* entries_;
    int64_t count_;
};

}  // namespace zxsrv

#endif
