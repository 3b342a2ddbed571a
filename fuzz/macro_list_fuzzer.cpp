// The macro list over arbitrary macro texts: never a crash, and nothing
// left allocated whatever the outcome.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"
#include "settings/macro_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zxfuzz::fuzzHost();
    std::string text(reinterpret_cast<const char*>(data), size);  // a NUL inside ends the text early
    MacroEntry* list = nullptr;
    int32_t count = zxsrv::makeMacroList(text.c_str(), &list);
    if (count > 0) {
        for (int32_t entry = 0; entry < count; ++entry) {
            if (list[entry].name == nullptr || list[entry].value == nullptr) __builtin_trap();
        }
        zxsrv::freeMacroList(list, count);
    } else if (count < 0 && list != nullptr) {
        __builtin_trap();
    }
    zxfuzz::requireEmptyPool();
    return 0;
}
