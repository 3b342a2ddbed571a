/*
 * Turns a text of quoted names and values into a pool-allocated array of entries, and frees such
 * arrays. The parser sizes the array by counting equals signs, then fills it in one pass with a
 * cursor that moves past each closing quote. Until the last pair is read the array belongs to a
 * scoped owner, so an early return frees what was built; success detaches it for the caller.
 */
#include "settings/macro_list.h"

#include <cstring>

#include "platform/pool.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

constexpr char quote = '\'';

int32_t countAssignments(const char* text, int32_t length) {
    int32_t count = 0;
    for (int32_t from = 0, at = 0; (at = wzstpos(text + from, length - from, '=')) >= 0; from += at + 1) ++count;
    return count;
}

// Reads the next quoted run from cursor into a new pool text; false when a
// quote is missing or the pool is exhausted.
bool readQuoted(const char* text, int32_t length, int32_t& cursor, char*& out) {
    // Positions found are relative to where the search began. For 'A'='B' the first call copies A
    // and moves cursor from 0 to 3; the second skips the equals sign, copies B and ends at 7.
    int32_t open = wzstpos(text + cursor, length - cursor, quote);
    if (open < 0) return false;
    int32_t start = cursor + open + 1;
    int32_t close = wzstpos(text + start, length - start, quote);
    if (close < 0) return false;
    out = static_cast<char*>(poolAllocate(int64_t{close} + 1));
    if (out == nullptr) return false;
    std::memcpy(out, text + start, static_cast<size_t>(close));
    out[close] = '\0';
    cursor = start + close + 1;
    return true;
}

}  // namespace

MacroList::~MacroList() { freeMacroList(entries_, count_); }

MacroEntry* MacroList::release() noexcept {
    MacroEntry* entries = entries_;
    // The null pointer makes the destructor's freeMacroList return at once, although count_ keeps
    // its value.
    entries_ = nullptr;
    return entries;
}

int32_t makeMacroList(const char* macroText, MacroEntry** list) noexcept {
    int32_t length = wzstlen(macroText);
    if (length == 0) return 0;
    if (list == nullptr) return -1;
    int32_t count = countAssignments(macroText, length);
    if (count == 0) return -1;
    // Cleared: an entry not yet filled holds two nulls, which a failure's
    // release passes over.
    MacroList entries(poolAllocateArray<MacroEntry>(count), count);
    if (!entries) return -1;
    *list = nullptr;
    int32_t cursor = 0;
    for (int32_t entry = 0; entry < count; ++entry) {
        if (!readQuoted(macroText, length, cursor, entries[entry].name) ||
            !readQuoted(macroText, length, cursor, entries[entry].value)) {
            return -1;
        }
    }
    *list = entries.release();
    return count;
}

void freeMacroList(MacroEntry* list, int64_t count) noexcept {
    if (list == nullptr) return;
    for (int64_t entry = 0; entry < count; ++entry) {
        poolFree(list[entry].name);
        poolFree(list[entry].value);
    }
    poolFree(list);
}

}  // namespace zxsrv
