// From zxrun's flags to the ServiceRequest: every field set from its flag,
// and each unset connection setting taken from the module's routines, which
// are asked only for what the flags leave open.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/input_error.h"
#include "tools/request_builder.h"

namespace zxtest {
namespace {

using zxrun::RequestFields;
using zxrun::RequestFlags;

// The module's routines, answering fixed values and noting which were asked.
class RecordingDefaults final : public zxrun::ModuleDefaults {
public:
    bool hostOptionSet() const override {
        asked.insert("hostOptionSet");
        return hostOption;
    }
    std::string defaultHostUrl() const override {
        asked.insert("defaultHostUrl");
        return "http://option.example";
    }
    std::string fullHost(const std::string& host) const override {
        asked.insert("fullHost");
        return host.starts_with("http") ? host : "http://" + host;
    }
    int32_t defaultPort() const override {
        asked.insert("defaultPort");
        return 21036;
    }
    int32_t defaultTimeout() const override {
        asked.insert("defaultTimeout");
        return 10;
    }
    int32_t supportedServerVersion() const override {
        asked.insert("supportedServerVersion");
        return 9;
    }

    bool hostOption = false;
    mutable std::set<std::string> asked;
};

struct DefaultsCase {
    const char* title;
    RequestFlags flags;
    bool hostOption;
    std::string url;
    int32_t port;
    int32_t timeout;
    int32_t minVersion;
    bool embedded;
    std::set<std::string> notAsked;
};

RequestFlags withServer(std::string server, std::optional<int32_t> port = std::nullopt) {
    RequestFlags flags;
    flags.server = std::move(server);
    flags.port = port;
    return flags;
}

RequestFlags withSettings(std::optional<int32_t> timeout, std::optional<int32_t> minVersion) {
    RequestFlags flags = withServer("srv");
    flags.timeout = timeout;
    flags.minServerVersion = minVersion;
    return flags;
}

TEST(RequestBuilderTest, UnsetConnectionSettingsComeFromTheModule) {
    const std::vector<DefaultsCase> cases = {
        {"nothing named: the embedded server", {}, false, "", 0, 10, 9, true, {"defaultHostUrl", "defaultPort"}},
        {"ZXSRVHOST set", {}, true, "http://option.example", 21036, 10, 9, false, {"fullHost"}},
        {"--server beats ZXSRVHOST", withServer("srv.example"), true, "http://srv.example", 21036, 10, 9, false,
         {"defaultHostUrl"}},
        {"--server keeps its scheme", withServer("https://srv.example"), false, "https://srv.example", 21036, 10, 9,
         false, {}},
        {"--port", withServer("srv", 8080), false, "http://srv", 8080, 10, 9, false, {"defaultPort"}},
        {"--timeout 0 and --min-version 7", withSettings(0, 7), false, "http://srv", 21036, 0, 7, false,
         {"defaultTimeout", "supportedServerVersion"}},
    };
    for (const DefaultsCase& test : cases) {
        RecordingDefaults defaults;
        defaults.hostOption = test.hostOption;
        RequestFields fields = zxrun::buildRequest(test.flags, "", defaults);
        EXPECT_EQ(fields.embeddedServer, test.embedded) << test.title;
        EXPECT_EQ(fields.serverUrl, test.url) << test.title;
        EXPECT_EQ(fields.port, test.port) << test.title;
        EXPECT_EQ(fields.timeout, test.timeout) << test.title;
        EXPECT_EQ(fields.minServerVersion, test.minVersion) << test.title;
        for (const std::string& routine : test.notAsked) {
            EXPECT_EQ(defaults.asked.count(routine), 0u) << test.title << ": " << routine << " was asked";
        }
    }
}

TEST(RequestBuilderTest, APortWithoutAServerIsRefused) {
    RecordingDefaults defaults;
    RequestFlags flags;
    flags.port = 9000;
    EXPECT_THROW(zxrun::buildRequest(flags, "", defaults), zxrun::InputError);
}

TEST(RequestBuilderTest, TheEmbeddedServerIsFilledInLater) {
    RecordingDefaults defaults;
    RequestFields fields = zxrun::buildRequest({}, "", defaults);
    fields.useEmbeddedServer("http://127.0.0.1", 40123);
    int32_t returnCode = 0;
    ServiceRequest request = fields.request(nullptr, nullptr, &returnCode);
    EXPECT_STREQ(request.serverUrl, "http://127.0.0.1");
    EXPECT_EQ(*request.port, 40123);
}

TEST(RequestBuilderTest, EveryFlagReachesItsRequestField) {
    RequestFlags flags = withServer("srv");
    flags.service = "name_standardize";
    flags.blockSize = 7;
    flags.user = "ann";
    flags.trimText = true;
    flags.allowAbsentColumns = true;
    flags.macros = "'CASE'='upper'";
    RecordingDefaults defaults;
    RequestFields fields = zxrun::buildRequest(flags, "s3cret", defaults);
    int input = 0;
    int output = 0;
    int32_t returnCode = 0;
    ServiceRequest request =
        fields.request(reinterpret_cast<HostTable*>(&input), reinterpret_cast<HostTable*>(&output), &returnCode);

    EXPECT_STREQ(request.serviceName, "name_standardize");
    EXPECT_STREQ(request.serverUrl, "http://srv");
    EXPECT_EQ(*request.port, 21036);
    EXPECT_EQ(*request.blockSize, 7);
    EXPECT_EQ(*request.timeout, 10);
    EXPECT_STREQ(request.userName, "ann");
    EXPECT_STREQ(request.password, "s3cret");
    EXPECT_EQ(request.trimText, 1);
    EXPECT_EQ(request.allowAbsentColumns, 1);
    EXPECT_EQ(request.inputTable, reinterpret_cast<HostTable*>(&input));
    EXPECT_EQ(request.outputTable, reinterpret_cast<HostTable*>(&output));
    EXPECT_EQ(request.returnCode, &returnCode);
    EXPECT_EQ(request.listFields, 0);
    EXPECT_EQ(request.suppressListLog, 0);
    EXPECT_STREQ(request.macroText, "'CASE'='upper'");
    EXPECT_EQ(*request.minServerVersion, 9);
}

TEST(RequestBuilderTest, ListingAndItsQuietFlag) {
    RecordingDefaults defaults;
    RequestFlags flags = withServer("srv");
    flags.quiet = true;
    RequestFields runFields = zxrun::buildRequest(flags, "", defaults);
    int32_t returnCode = 0;
    EXPECT_EQ(runFields.request(nullptr, nullptr, &returnCode).suppressListLog, 0);  // --quiet belongs to list

    flags.listFields = true;
    RequestFields listFields = zxrun::buildRequest(flags, "", defaults);
    ServiceRequest request = listFields.request(nullptr, nullptr, &returnCode);
    EXPECT_EQ(request.listFields, 1);
    EXPECT_EQ(request.suppressListLog, 1);
    EXPECT_EQ(request.macroText, nullptr);  // no macros: null, not ""
    EXPECT_STREQ(request.userName, "");
}

TEST(RequestBuilderTest, ReturnCodesBecomeExitStatuses) {
    EXPECT_EQ(zxrun::exitStatusFor(0), 0);
    EXPECT_EQ(zxrun::exitStatusFor(1012), 12);
    EXPECT_EQ(zxrun::exitStatusFor(1016), 16);
    EXPECT_EQ(zxrun::exitStatusFor(1020), 20);
    EXPECT_EQ(zxrun::exitStatusFor(-1), 1);  // never written
    EXPECT_EQ(zxrun::exitStatusFor(7), 1);
}

}  // namespace
}  // namespace zxtest
