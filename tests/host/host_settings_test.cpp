// What the settings of a stand-in host choose: its encoding, and whether
// wzosvar also reads the process environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/host/value_services.h"

namespace zxtest {
namespace {

using zxhost::HostEncoding;
using zxhost::HostSettings;

constexpr const char* processVariable = "ZXHOST_SETTINGS_TEST_VARIABLE";

class HostSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv(processVariable, "from the process", 1); }
    void TearDown() override { ::unsetenv(processVariable); }

    struct Variable {
        int32_t status;
        std::string value;
    };
    static Variable variable(zxhost::Host& host, const std::string& name) {
        auto wzosvar = routineAt<WzosvarFunction>(host, systemVector, wzosvarSlot);
        char buffer[64] = {};
        int32_t length = -1;
        int32_t status = wzosvar(name.data(), static_cast<int32_t>(name.size()), buffer, sizeof buffer, &length);
        return {status, status == 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string()};
    }
};

TEST_F(HostSettingsTest, DefaultsAreUtf8AndTheHostsOwnEnvironment) {
    zxhost::Host host;
    EXPECT_EQ(host.settings().encoding, HostEncoding::utf8);
    EXPECT_EQ(host.gcb()->locale->encoding, encodingUtf8);
    EXPECT_NE(variable(host, processVariable).status, 0);
    host.options().setEnvironment(processVariable, "from the host");
    EXPECT_EQ(variable(host, processVariable).value, "from the host");
}

TEST_F(HostSettingsTest, ProcessEnvironmentIsReadWhenAskedFor) {
    zxhost::Host host(HostSettings{.encoding = HostEncoding::latin1, .processEnvironment = true});
    EXPECT_EQ(host.gcb()->locale->encoding, static_cast<int32_t>(HostEncoding::latin1));
    Variable found = variable(host, processVariable);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.value, "from the process");
    // The host's own table comes first.
    host.options().setEnvironment(processVariable, "from the host");
    EXPECT_EQ(variable(host, processVariable).value, "from the host");
    host.options().unsetEnvironment(processVariable);
    ::unsetenv(processVariable);
    EXPECT_NE(variable(host, processVariable).status, 0);
}

}  // namespace
}  // namespace zxtest
