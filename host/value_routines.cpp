// Value routines: wzstrlo.
#include <cctype>

#include "host/routines.h"

namespace zxhost {

namespace {

// Lower-cases the ASCII letters of a run of characters in place.
int32_t wzstrlo(char* text, int32_t length) {
    if (text == nullptr) return 0;
    for (int32_t index = 0; index < length; ++index) {
        auto character = static_cast<unsigned char>(text[index]);
        if (character < 0x80) text[index] = static_cast<char>(std::tolower(character));
    }
    return 0;
}

}  // namespace

void installValueRoutines(Host& host) {
    installRoutine<WzstrloFunction>(host, systemVector, wzstrloSlot, wzstrlo);
}

}  // namespace zxhost
