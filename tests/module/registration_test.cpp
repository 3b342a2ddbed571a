// The module as a host sees it: loaded with dlopen, entered through
// mcn_main, its records read byte by byte and its procedure found through
// them and called.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "platform/messages.h"
#include "tests/support/scripted_connector.h"
#include "tests/support/request_record.h"
#include "zxsrv.h"

namespace {

using McnMain = const void* (*)(GCB*, void*);
using VersionEntry = void (*)(uint64_t*);
using ProcedureFunction = void (*)(void*, const ServiceRequest*);

// A private copy of the built module, opened as a host opens it. Being a
// file of its own, it is loaded afresh, so that its globals are its own:
// neither the test binary's nor those of another load in this process.
class LoadedModule {
public:
    // A failed mkdtemp leaves the handle null and the error text empty, so loaded() is the only
    // test of success. mkdtemp writes the unique name over the six X's in place, which is why the
    // pattern is a mutable string.
    LoadedModule() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zxsrv-module-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        directory_ = pattern;
        std::filesystem::path copy = directory_ / "libzxsrv.so";
        std::filesystem::copy_file(ZXSRV_MODULE_PATH, copy);
        // RTLD_NOW resolves the undefined functions here, so a missing one shows up as a load
        // failure with a message and not in the middle of a test. RTLD_LOCAL keeps the module's
        // symbols out of the lookups of libraries loaded later.
        handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        // dlerror describes only the most recent failure, so its text is copied at once.
        if (handle_ == nullptr) error_ = dlerror();
    }
    // Unloads before deleting the file. Every address handed out by the accessors below dies here.
    ~LoadedModule() {
        if (handle_ != nullptr) dlclose(handle_);
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }
    // A copy would close the same handle and delete the same directory twice.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // Null when the module exports no such name, so callers check the result before they
    // dereference or call it.
    void* address(const char* name) const { return dlsym(handle_, name); }
    template <class T>
    T* variable(const char* name) const {
        // Points at the module's own variable, not at a snapshot: a pointer fetched before a call
        // into the module shows the value written by that call.
        return static_cast<T*>(address(name));
    }
    template <class Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(address(name));
    }
    const unsigned char* bytes(const char* name) const { return static_cast<const unsigned char*>(address(name)); }

    // The size the module's symbol table gives the object.
    std::optional<uint64_t> sizeOf(const char* name) const {
        Dl_info info{};
        void* entry = nullptr;
        // dladdr1 hands back the ELF symbol entry that covers the address. Failure becomes
        // nullopt, which compares unequal to any expected size, so callers can compare directly.
        if (dladdr1(address(name), &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return std::nullopt;
        return static_cast<const ElfW(Sym)*>(entry)->st_size;
    }

private:
    std::filesystem::path directory_;
    void* handle_ = nullptr;
    std::string error_;
};

// Reads in the machine's own byte order. memcpy allows any offset without alignment or aliasing
// trouble.
uint64_t wordAt(const unsigned char* bytes, std::size_t offset) {
    uint64_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

template <class Pointer>
Pointer pointerAt(const unsigned char* bytes, std::size_t offset) {
    return reinterpret_cast<Pointer>(static_cast<uintptr_t>(wordAt(bytes, offset)));
}

// The text at the start of a field of size bytes that must be zero-filled
// after it; nullopt when a non-zero byte follows the first zero byte.
std::optional<std::string> zeroFilledText(const unsigned char* bytes, std::size_t offset, std::size_t size) {
    const char* field = reinterpret_cast<const char*>(bytes + offset);
    // strnlen stops at the field's end, so a text that fills the field without a terminator is
    // accepted whole. With "001" in 8 bytes the length is 3 and bytes 3 to 7 must be zero.
    std::size_t length = strnlen(field, size);
    for (std::size_t index = length; index < size; ++index) {
        if (field[index] != 0) return std::nullopt;
    }
    return std::string(field, length);
}

bool isDigit(char character) { return character >= '0' && character <= '9'; }

// "Mon dd yyyy", the day right-aligned in two characters.
bool isBuildDate(std::string_view date) {
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date.size() != 11 || date[3] != ' ' || date[6] != ' ') return false;
    if (std::find(months.begin(), months.end(), date.substr(0, 3)) == months.end()) return false;
    char tens = date[4];
    char units = date[5];
    // A single-digit day must be padded with a blank; a leading zero is refused.
    if (!isDigit(units) || !(tens == ' ' || (tens >= '1' && tens <= '3'))) return false;
    // A blank counts as zero tens: " 7" gives 0 * 10 + 7 = 7. "39" passes the character checks but
    // is refused by the range test below.
    int day = (tens == ' ' ? 0 : tens - '0') * 10 + (units - '0');
    if (day < 1 || day > 31) return false;
    for (std::size_t index = 7; index < 11; ++index) {
        if (!isDigit(date[index])) return false;
    }
    return true;
}

class RegistrationTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so tests can use the module
    // without checking the load again.
    void SetUp() override { ASSERT_TRUE(module.loaded()) << module.error(); }

    // As a base class member it is destroyed after the members of derived fixtures, so the library
    // stays mapped while those are torn down.
    LoadedModule module;
};

// ---- mcn_main and the anchors ------------------------------------------

TEST_F(RegistrationTest, McnMainKeepsTheAnchorsAndTheKernelHandle) {
    auto* gcbAnchor = module.variable<GCB*>("v_global_gcb_anchor");
    auto* secondAnchor = module.variable<void*>("v_global_pidb_anchor");
    auto* kernelHandle = module.variable<HostKernelHandle*>("Exported_JWHandle");
    auto mcnMain = module.function<McnMain>("mcn_main");
    ASSERT_NE(gcbAnchor, nullptr);
    ASSERT_NE(secondAnchor, nullptr);
    ASSERT_NE(kernelHandle, nullptr);
    ASSERT_NE(mcnMain, nullptr);
    // All three start null in a fresh load, so the values found after the call must come from
    // mcn_main.
    EXPECT_EQ(*gcbAnchor, nullptr);
    EXPECT_EQ(*secondAnchor, nullptr);
    EXPECT_EQ(*kernelHandle, nullptr);

    zxhost::Host host;
    int second = 0;
    // The unqualified name is the test binary's own variable of the same name. Its value is kept
    // to show that the module writes to its own copy.
    GCB* ownAnchorBefore = v_global_gcb_anchor;
    const void* image = mcnMain(host.gcb(), &second);

    EXPECT_EQ(image, module.address("vi_mcn"));
    EXPECT_EQ(*gcbAnchor, host.gcb());
    EXPECT_EQ(*secondAnchor, &second);
    // Without this check the next comparison would also pass if both handles were null.
    ASSERT_NE(host.gcb()->kernel, nullptr);
    EXPECT_EQ(*kernelHandle, host.gcb()->kernel);
    EXPECT_EQ(v_global_gcb_anchor, ownAnchorBefore) << "the loaded module wrote the test binary's anchor";
}

TEST_F(RegistrationTest, SecondCallReplacesEverythingAndANullKernelLeavesTheHandleNull) {
    auto mcnMain = module.function<McnMain>("mcn_main");
    ASSERT_NE(mcnMain, nullptr);
    zxhost::Host host;
    int second = 0;
    mcnMain(host.gcb(), &second);

    // Value initialisation makes the kernel member null. The first call stored a real handle, so
    // the module has to overwrite it with null and not merely skip the assignment.
    GCB bare{};
    const void* image = mcnMain(&bare, nullptr);

    EXPECT_EQ(image, module.address("vi_mcn"));
    EXPECT_EQ(*module.variable<GCB*>("v_global_gcb_anchor"), &bare);
    EXPECT_EQ(*module.variable<void*>("v_global_pidb_anchor"), nullptr);
    EXPECT_EQ(*module.variable<HostKernelHandle*>("Exported_JWHandle"), nullptr);
}

// ---- The records ------------------------------------------------------------

TEST_F(RegistrationTest, ImageInformationLayout) {
    const unsigned char* image = module.bytes("vi_mcn");
    ASSERT_NE(image, nullptr);
    // The fields checked below run without gaps: 0x28 + 6 = 0x2E, + 20 = 0x42, + 30 = 0x60, then
    // two pointers and a last field of 8 bytes at 0x70, which ends at 0x78 = 120.
    EXPECT_EQ(module.sizeOf("vi_mcn"), 120U);

    // The text has 22 characters, so the last two bytes of the field must be zero.
    EXPECT_EQ(zeroFilledText(image, 0x00, 24), "XEL_Image_Information=");
    EXPECT_EQ(wordAt(image, 0x18) >> 32, 0U) << "the image number uses 32 bits";
    EXPECT_EQ(wordAt(image, 0x20), 8U);

    std::optional<std::string> release = zeroFilledText(image, 0x28, 6);
    ASSERT_TRUE(release.has_value());
    EXPECT_FALSE(release->empty());
    std::optional<std::string> version = zeroFilledText(image, 0x2E, 20);
    ASSERT_TRUE(version.has_value());
    EXPECT_FALSE(version->empty());
    std::optional<std::string> buildDate = zeroFilledText(image, 0x42, 30);
    ASSERT_TRUE(buildDate.has_value());
    EXPECT_TRUE(isBuildDate(*buildDate)) << '"' << *buildDate << '"';

    // The loader has relocated this word, so it holds the address at run time and can be compared
    // with what dlsym returns.
    EXPECT_EQ(pointerAt<const void*>(image, 0x60), module.address("mcn_pcns"));
    const char* copyright = pointerAt<const char*>(image, 0x68);
    ASSERT_NE(copyright, nullptr);
    EXPECT_EQ(std::strlen(copyright), 88U);
    EXPECT_EQ(zeroFilledText(image, 0x70, 8), "001");
}

TEST_F(RegistrationTest, ProcedureListHoldsTheOneProcedureThenNull) {
    const unsigned char* list = module.bytes("mcn_pcns");
    ASSERT_NE(list, nullptr);
    // Two pointers of 8 bytes: the one entry and the null that ends the list.
    EXPECT_EQ(module.sizeOf("mcn_pcns"), 16U);
    EXPECT_EQ(pointerAt<const void*>(list, 0), module.address("pcn_ZXSRVPL1"));
    EXPECT_EQ(wordAt(list, 8), 0U);
}

TEST_F(RegistrationTest, ProcedureControlLayout) {
    const unsigned char* control = module.bytes("pcn_ZXSRVPL1");
    ASSERT_NE(control, nullptr);
    // The last word checked starts at 0x48, and 0x48 + 8 = 0x50 = 80.
    EXPECT_EQ(module.sizeOf("pcn_ZXSRVPL1"), 80U);

    const std::array<unsigned char, 8> marker = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(control, marker.data(), marker.size()), 0);
    EXPECT_EQ(wordAt(control, 0x08), 1024U);
    EXPECT_EQ(wordAt(control, 0x10), 1024U);
    // The name takes all eight bytes and has no terminator of its own, hence the explicit length.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(control + 0x18), 8), "zxsrvpl1");
    EXPECT_EQ(wordAt(control, 0x20), 0U);
    EXPECT_EQ(pointerAt<const void*>(control, 0x28), module.address("zxsrvpl1"));
    EXPECT_EQ(wordAt(control, 0x30), 1U);
    // This word and the next are held only to an upper limit, so their exact values may change
    // below it.
    EXPECT_LT(wordAt(control, 0x38), uint64_t{1} << 14);
    EXPECT_LT(wordAt(control, 0x40), uint64_t{1} << 30);
    EXPECT_EQ(wordAt(control, 0x48), 15U);
}

// ---- jwvercn1 -------------------------------------------------------------------

// The moment a "Www Mon dd hh:mm:ss ZZZ yyyy" text names, in seconds since
// the epoch; nullopt when the text is not of that form (a UTC zone) or its
// weekday does not fit its date.
std::optional<int64_t> momentOf(const std::string& text) {
    // The fixed positions fit a text such as "Wed Jan 01 00:00:00 UTC 2020": zone at 20 to 22,
    // year from 24, 28 characters in all.
    if (text.size() != 28 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text[19] != ' ' || text[23] != ' ') {
        return std::nullopt;
    }
    std::string zone = text.substr(20, 3);
    if (zone != "UTC" && zone != "GMT") return std::nullopt;
    std::tm parsed{};
    // The format below has no place for a zone. Characters 0 to 18 end with the seconds, and the
    // rest from 23 begins with the blank before the year.
    std::string withoutZone = text.substr(0, 19) + text.substr(23);
    const char* end = strptime(withoutZone.c_str(), "%a %b %d %H:%M:%S %Y", &parsed);
    if (end == nullptr || *end != '\0') return std::nullopt;
    // Saved first because timegm normalises the structure and overwrites the weekday. "Thu Jan 01
    // 00:00:00 UTC 2020" parses, but that day was a Wednesday, so the result is nullopt.
    int weekday = parsed.tm_wday;
    std::time_t moment = timegm(&parsed);
    std::tm check{};
    gmtime_r(&moment, &check);
    if (check.tm_wday != weekday) return std::nullopt;
    return static_cast<int64_t>(moment);
}

TEST_F(RegistrationTest, VersionInformationFillsExactlyTwentySixWords) {
    auto versionEntry = module.function<VersionEntry>("jwvercn1");
    ASSERT_NE(versionEntry, nullptr);
    // Not zero, so that a word left untouched differs from one set to zero: words 17 to 25 must
    // have been written, and the 14 words from 26 on must not.
    constexpr uint64_t sentinel = 0xA5A5A5A5A5A5A5A5ULL;
    std::array<uint64_t, 40> words;
    words.fill(sentinel);

    versionEntry(words.data());

    for (std::size_t word = 26; word < words.size(); ++word) EXPECT_EQ(words[word], sentinel) << "word " << word;
    for (std::size_t word = 17; word <= 25; ++word) EXPECT_EQ(words[word], 0U) << "word " << word;
    auto text = [&words](std::size_t word) -> std::string {
        const char* address = reinterpret_cast<const char*>(static_cast<uintptr_t>(words[word]));
        // A null pointer is reported without ending the test, and the empty string returned for it
        // keeps the later checks from reading through null.
        EXPECT_NE(address, nullptr) << "word " << word;
        return address != nullptr ? std::string(address) : std::string();
    };
    // These words must point at empty strings; a null pointer fails inside text().
    for (std::size_t word : {2, 8, 11, 13}) EXPECT_EQ(text(word), "") << "word " << word;
    EXPECT_EQ(text(0).size(), 18U);
    EXPECT_FALSE(text(1).empty());
    EXPECT_EQ(text(4).size(), 8U);
    EXPECT_EQ(text(5).size(), 8U);
    EXPECT_EQ(text(6), "zx");
    EXPECT_EQ(text(7).size(), 20U);
    EXPECT_EQ(text(9), "version");
    EXPECT_EQ(text(10), "::");
    EXPECT_FALSE(text(15).empty());

    // The two fields of 65 characters: a tag ending in "=", then blanks.
    struct Field {
        std::size_t word;
        std::size_t tagLength;
    };
    // For word 12 the "=" stands at index 25 and 65 - 26 = 39 blanks follow; for word 14 it stands
    // at 24 with 40 blanks after it.
    for (Field field : {Field{12, 26}, Field{14, 25}}) {
        std::string value = text(field.word);
        ASSERT_EQ(value.size(), 65U) << "word " << field.word;
        EXPECT_EQ(value[field.tagLength - 1], '=') << "word " << field.word;
        // The first blank comes right after the tag, so the tag itself contains none.
        EXPECT_EQ(value.find(' '), field.tagLength) << "word " << field.word;
        EXPECT_EQ(value.substr(field.tagLength), std::string(65 - field.tagLength, ' ')) << "word " << field.word;
    }

    // Word 3 is the build time as a number, the moment word 16 names.
    auto buildTime = static_cast<int64_t>(words[3]);
    // The bound is the first second of 2020 in UTC.
    EXPECT_GT(buildTime, int64_t{1577836800}) << "before 2020";
    // One day of slack allows for differing clocks on the building and the testing machine.
    EXPECT_LE(buildTime, static_cast<int64_t>(std::time(nullptr)) + 86400) << "in the future";
    std::string buildDateTime = text(16);
    // A text that momentOf refuses gives nullopt, which equals no number and fails here too.
    EXPECT_EQ(momentOf(buildDateTime), buildTime) << '"' << buildDateTime << '"';
}

// ---- A call through the records ---------------------------------------------------

// The module loaded into a stand-in host with a scripted connector, the
// procedure found as the host finds it: vi_mcn -> mcn_pcns -> pcn_ZXSRVPL1.
class ModuleOutcome : public RegistrationTest, protected zxtest::RequestRecord {
protected:
    ModuleOutcome() {
        request.serviceName = "scoreService";
        request.userName = "analyst";
        request.password = "pw-Secret1";
    }

    void SetUp() override {
        RegistrationTest::SetUp();
        // The assertion in the base SetUp returns only from that function, so without this check
        // the lookups below would go on with a null handle.
        if (HasFatalFailure()) return;
        auto mcnMain = module.function<McnMain>("mcn_main");
        ASSERT_NE(mcnMain, nullptr);
        const auto* image = static_cast<const unsigned char*>(mcnMain(host.gcb(), &secondAnchor));
        ASSERT_NE(image, nullptr);
        // Offset 0x60 of the image record leads to the procedure list, and offset 0x28 of its
        // first entry holds the function, the same offsets the layout tests fix.
        const auto* const* procedures = pointerAt<const unsigned char* const*>(image, 0x60);
        ASSERT_NE(procedures, nullptr);
        ASSERT_NE(procedures[0], nullptr);
        procedure = pointerAt<ProcedureFunction>(procedures[0], 0x28);
        ASSERT_NE(procedure, nullptr);
        script.inputs = {{"AMOUNT", fieldReal, 8}};
        script.outputs = {{"SCORE", fieldReal, 8}};
        // Echoes the first value of each input row as a result row, so 1.5, 2.5 and 3.5 come back
        // unchanged and in order.
        script.results = [](const zxtest::ExecutedBlock& block) {
            zxtest::ResultRows rows;
            for (const auto& row : block.rows) rows.push_back({row[0]});
            return rows;
        };
    }

    // Runs after failed calls as well, so the error paths must also give back every pool block,
    // and none twice.
    void TearDown() override {
        EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
        EXPECT_EQ(host.pool().invalidReleases(), 0);
    }

    // One factory serves all three names, so the script records the same way whichever is loaded;
    // the tests tell them apart through loadedNames().
    void registerScript() {
        for (std::u32string name : {U"jwcnx", U"jwcnxssl", U"jwcnxwln"}) {
            host.extensions().registerFactory(name, script.factory());
        }
    }

    void call(const char* url) {
        request.serverUrl = url;
        procedure(nullptr, &request);
    }

    // Reduces each entry to its number and inserts, so one comparison checks how many messages
    // there are, their order and their contents.
    std::vector<std::pair<int32_t, std::vector<std::string>>> logged() {
        std::vector<std::pair<int32_t, std::vector<std::string>>> messages;
        for (const zxhost::LogEntry& entry : host.log().entries()) messages.emplace_back(entry.number, entry.inserts);
        return messages;
    }

    zxhost::Host host;
    int secondAnchor = 0;
    zxtest::ConnectorScript script;
    // Null until SetUp finds it. It points into the loaded module and is valid only while that
    // stays open.
    ProcedureFunction procedure = nullptr;
};

struct OpenedCase {
    const char* name;
    const char* url;
    const char* connector;
};

// The framework finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const OpenedCase& row, std::ostream* out) { *out << row.name; }

class InformationConnectionOpens : public ModuleOutcome, public ::testing::WithParamInterface<OpenedCase> {};

// A whole run: the input table's rows go to the service in one block and
// the service's rows come back into the output table.
TEST_P(InformationConnectionOpens, RunsTheServiceOverTheInputTable) {
    registerScript();
    zxhost::Table input({zxhost::numericColumn("AMOUNT")});
    for (double amount : {1.5, 2.5, 3.5}) input.appendRow({amount});
    // Starts without columns; the SCORE column checked below is created by the run.
    zxhost::Table output;
    request.inputTable = input.handle();
    request.outputTable = output.handle();

    call(GetParam().url);

    // Three names are registered, but only the one that fits the URL's scheme may be loaded.
    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{GetParam().connector}));
    // The information connection is closed before the run connection opens. Three input rows give
    // three pairs of runNewRow and runSetValue, a single runExecute and three runGetValue, and the
    // connector is released once, at the end.
    EXPECT_EQ(script.operations(),
              (std::vector<std::string>{"infoOpen", "infoSetTimeout", "infoPrepare", "infoSetCredentials",
                                        "infoGetServerVersion", "infoGetColumnCounts", "infoGetInputColumn",
                                        "infoGetOutputColumn", "infoClose", "runOpen", "runPrepare",
                                        "runSetCredentials", "runSetTimeout", "runDefineInput", "runNewRow",
                                        "runSetValue", "runNewRow", "runSetValue", "runNewRow", "runSetValue",
                                        "runExecute", "runGetRowCount", "runGetValue", "runGetValue", "runGetValue",
                                        "runClose", "release"}));
    // The port is an argument apart from the URL: in the Tls case the URL names 8443 and the
    // argument is still 8080.
    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{GetParam().url, "8080"}));
    EXPECT_EQ(script.argumentsOf("infoSetCredentials"), (std::vector<std::string>{"analyst", "pw-Secret1"}));
    EXPECT_EQ(script.argumentsOf("infoGetColumnCounts"), (std::vector<std::string>{"scoreService"}));
    EXPECT_EQ(script.argumentsOf("runOpen"), (std::vector<std::string>{GetParam().url, "8080", "scoreService", "1"}));
    // Fatal, because the next line indexes the column.
    ASSERT_EQ(output.columns().size(), 1U);
    EXPECT_EQ(output.columns()[0].name, "SCORE");
    ASSERT_EQ(output.rowCount(), 3);
    EXPECT_EQ(output.number(0, 0), 1.5);
    EXPECT_EQ(output.number(1, 0), 2.5);
    EXPECT_EQ(output.number(2, 0), 3.5);
    EXPECT_EQ(input.openBindings() + output.openBindings(), 0);
    EXPECT_EQ(returnCode, returnFinished) << host.log().text();
}

INSTANTIATE_TEST_SUITE_P(Registration, InformationConnectionOpens,
                         ::testing::Values(OpenedCase{"Plain", "http://dms.example:8080", "jwcnx"},
                                           OpenedCase{"Tls", "https://dms.example:8443", "jwcnxssl"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleOutcome, FailedOpenEndsWithTheServiceCodeAndMessage99) {
    registerScript();
    script.fail("infoOpen", 21);

    call("http://dms.example:8080");

    // A connection that failed to open is still closed and its connector released, and the run
    // connection is never tried.
    EXPECT_EQ(script.operations(), (std::vector<std::string>{"infoOpen", "infoClose", "release"}));
    EXPECT_EQ(logged(), (std::vector<std::pair<int32_t, std::vector<std::string>>>{
                            {messageConnectFailed, {"http://dms.example:8080", "8080"}}}));
    EXPECT_EQ(returnCode, returnServiceFailed);
}

TEST_F(ModuleOutcome, MissingConnectorEndsWithTheServiceCodeAndMessage118) {
    // registerScript is left out on purpose, so the host has no factory under the requested name.
    call("http://dms.example:8080");

    // The name is listed although nothing could be loaded, so the list shows requests and not
    // successes; the count of zero below shows that no connector was made.
    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{"jwcnx"}));
    EXPECT_EQ(script.made, 0);
    EXPECT_EQ(logged(),
              (std::vector<std::pair<int32_t, std::vector<std::string>>>{{messageConnectorNotLoaded, {"jwcnx"}}}));
    EXPECT_EQ(returnCode, returnServiceFailed);
}

}  // namespace
