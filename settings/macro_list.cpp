#include "settings/macro_list.h"

#include "platform/pool.h"

namespace zxsrv {

void freeMacroList(MacroEntry* list, int64_t count) noexcept {
    if (list == nullptr) return;
    for (int64_t entry = 0; entry < count; ++entry) {
        poolFree(list[entry].name);
        poolFree(list[entry].value);
    }
    poolFree(list);
}

}  // namespace zxsrv
