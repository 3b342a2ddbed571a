// The build's version information, handed out word by word by jwvercn1.
#include <cstring>

#include "module/build_stamp.h"
#include "zxsrv.h"

namespace {

// 26 words: texts by address, word 3 the build time as a number.
struct VersionInformation {
    const char* versionWithDate;      // 0
    const char* branchPath;           // 1
    const char* empty2;               // 2
    // A value, not an address; its 8 bytes keep the later words at multiples of 8, word 4 at byte
    // 32.
    uint64_t buildTime;               // 3
    const char* productCode;          // 4
    const char* identification8;      // 5
    const char* productLine;          // 6
    const char* identification20;     // 7
    const char* empty8;               // 8
    const char* versionWord;          // 9
    const char* separator;            // 10
    const char* empty11;              // 11
    const char* hotFixField;          // 12
    const char* empty13;              // 13
    const char* imageDescription;     // 14
    const char* buildHost;            // 15
    const char* buildDateTime;        // 16
    const char* unused[9];            // 17-25
};
static_assert(sizeof(VersionInformation) == 8 * versionInformationWords, "26 words");

constexpr char versionWithDate[] = ZXSRV_VERSION " (" ZXSRV_BUILD_RELEASE_DATE ")";
constexpr char productCode[] = "ZXSRV100";
constexpr char identification8[] = "ZX1SRV01";
constexpr char identification20[] = "ZXSRVPL1-MODULE-0001";
// The literals join into one text: the tag fills indexes 0 to 25, with '=' last, and 39 blanks
// bring it to 65 characters.
constexpr char hotFixField[] = "ZXSRV_HOT_FIX_NUMBER_NONE=" "                                       ";
constexpr char imageDescription[] = "ZXSRV_MODULE_DESCRIPTION=" "                                        ";
constexpr char buildDateTime[] = ZXSRV_BUILD_DATE_TIME;

// sizeof counts the closing NUL, hence the 1 taken off in these checks; a version or date macro of
// another length stops the build.
static_assert(sizeof versionWithDate - 1 == 18, "version text with its release date: 18 characters");
static_assert(sizeof productCode - 1 == 8 && sizeof identification8 - 1 == 8, "8-character codes");
static_assert(sizeof identification20 - 1 == 20, "20-character identification");
static_assert(sizeof hotFixField - 1 == 65 && hotFixField[25] == '=', "26-character tag and 39 blanks");
static_assert(sizeof imageDescription - 1 == 65 && imageDescription[24] == '=', "25-character tag and 40 blanks");
static_assert(sizeof buildDateTime - 1 == 28, "build date and time: 28 characters");

// Values match members by position, so their order must follow the struct; the final empty braces
// make words 17 to 25 null pointers.
constexpr VersionInformation info = {
    versionWithDate, "zxsrv/main", "", ZXSRV_BUILD_EPOCH, productCode, identification8, "zx", identification20, "",
    "version", "::", "", hotFixField, "", imageDescription, ZXSRV_BUILD_HOST, buildDateTime, {},
};

}  // namespace

// The caller supplies room for all 26 words. Texts are not copied, only their addresses; these
// point to static storage, so they stay valid while the module is loaded and must not be freed.
extern "C" void jwvercn1(uint64_t* words) {
    const unsigned char* source = reinterpret_cast<const unsigned char*>(&info);
    for (int word = versionInformationWords - 1; word >= 0; --word) {
        std::memcpy(&words[word], source + 8 * word, 8);
    }
}
