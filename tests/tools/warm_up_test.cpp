// The warm-up of a run: the module loaded and started on a thread of its own
// and handed to the run, and the connector library the module is going to
// load opened ahead, chosen by asking the module as the run asks it, without
// a message in the log.
#include "tools/warm_up.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/messages.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct WarmedUp {
    std::unique_ptr<zxrun::ModuleLibrary> module;
    std::vector<std::string> preloaded;  // the libraries the warm-up asked to open
};

// Runs a warm-up to its end, the module taken from it for takenPath.
WarmedUp warmUp(zxhost::Host& host, const std::string& modulePath, const zxrun::RequestFlags& flags,
                const std::string& takenPath, int& secondAnchor) {
    WarmedUp result;
    {
        zxrun::WarmUp warm(modulePath, flags, host, &secondAnchor,
                           [&result](const std::string& library) { result.preloaded.push_back(library); });
        result.module = warm.takeModule(takenPath);
    }  // joined: the preload is done
    return result;
}

struct ConnectorCase {
    const char* title;
    Options options;
    std::optional<std::string> server;  // --server
    std::optional<int32_t> port;        // --port
    std::vector<std::string> preloaded;
};

TEST(WarmUp, OpensTheConnectorTheModuleIsGoingToLoad) {
    const Options wireline = {{"ZXOPTIONS", "(zxsrvprotocol=wireline)"}};
    const std::vector<ConnectorCase> cases = {
        {"no server: the embedded one, over HTTP", {}, std::nullopt, std::nullopt, {"jwcnx"}},
        {"an http:// server", {}, "http://dms.example", 4000, {"jwcnx"}},
        {"a host name, made an http:// URL", {}, "dms.example", std::nullopt, {"jwcnx"}},
        {"an https:// server", {}, "https://dms.example", std::nullopt, {"jwcnxssl"}},
        {"a scheme in capitals is no https:// URL", {}, "HTTPS://dms.example", std::nullopt, {"jwcnx"}},
        {"the host option's https:// server", {{"ZXSRVHOST", "https://tls.example"}}, std::nullopt, std::nullopt,
         {"jwcnxssl"}},
        {"--server before the host option", {{"ZXSRVHOST", "https://tls.example"}}, "http://dms.example",
         std::nullopt, {"jwcnx"}},
        {"wireline, whatever the URL", wireline, "https://dms.example", std::nullopt, {"jwcnxwln"}},
        {"wireline to the embedded server", wireline, std::nullopt, std::nullopt, {"jwcnxwln"}},
        {"a port without a server, which the run refuses: nothing", {}, std::nullopt, 4000, {}},
    };
    for (const ConnectorCase& test : cases) {
        zxhost::Host host;
        for (const auto& [name, value] : test.options) host.options().set(name, value);
        zxrun::RequestFlags flags;
        flags.service = "echo";
        flags.server = test.server;
        flags.port = test.port;
        int secondAnchor = 0;
        WarmedUp warmed = warmUp(host, ZXRUN_MODULE, flags, ZXRUN_MODULE, secondAnchor);
        ASSERT_NE(warmed.module, nullptr) << test.title;
        EXPECT_EQ(warmed.preloaded, test.preloaded) << test.title;
        EXPECT_NE(warmed.module->start(host.gcb(), &secondAnchor), nullptr) << test.title << ": the module works";
        EXPECT_TRUE(host.log().entries().empty()) << test.title << ": " << host.log().text();
        EXPECT_EQ(host.pool().blocksInUse(), 0) << test.title;
    }
}

// The module logs a malformed option string each time it reads it; the
// warm-up's reading adds nothing to the log (the run's own reading logs it).
TEST(WarmUp, ReadsTheModulesOptionsWithoutAMessage) {
    zxhost::Host host;
    host.options().set("ZXOPTIONS", "(zxsrvprotocol)");
    zxrun::RequestFlags flags;
    int secondAnchor = 0;
    WarmedUp warmed = warmUp(host, ZXRUN_MODULE, flags, ZXRUN_MODULE, secondAnchor);
    ASSERT_NE(warmed.module, nullptr);
    EXPECT_EQ(warmed.preloaded, std::vector<std::string>{"jwcnx"}) << "an unreadable protocol is none";
    EXPECT_TRUE(host.log().entries().empty()) << host.log().text();

    zxrun::LibraryDefaults defaults(*warmed.module, host);
    EXPECT_FALSE(defaults.wirelineProtocol());
    EXPECT_EQ(host.log().numbers(), std::vector<int32_t>{messageOptionMalformed}) << "read on this thread, it is told";
}

struct UnloadedCase {
    const char* title;
    std::string modulePath;
    std::string takenPath;
    std::vector<std::string> preloaded;
};

// A module the warm-up could not load, or loaded from another path than the
// run's, is not handed over (the run loads its own and says what fails); a
// module that is not there opens no connector.
TEST(WarmUp, HandsOverNoModuleButTheRunsOwn) {
    const std::vector<UnloadedCase> cases = {
        {"no such file", "/no/such/libzxsrv.so", "/no/such/libzxsrv.so", {}},
        {"a library that is not the module", ZXRUN_NOT_THE_MODULE, ZXRUN_NOT_THE_MODULE, {}},
        {"the module, but the run asks for another path", ZXRUN_MODULE, "/other/libzxsrv.so", {"jwcnx"}},
    };
    for (const UnloadedCase& test : cases) {
        zxhost::Host host;
        zxrun::RequestFlags flags;
        int secondAnchor = 0;
        WarmedUp warmed = warmUp(host, test.modulePath, flags, test.takenPath, secondAnchor);
        EXPECT_EQ(warmed.module, nullptr) << test.title;
        EXPECT_EQ(warmed.preloaded, test.preloaded) << test.title;
        EXPECT_TRUE(host.log().entries().empty()) << test.title << ": " << host.log().text();
    }
}

}  // namespace
