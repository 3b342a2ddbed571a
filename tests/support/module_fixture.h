// A test fixture with a stand-in host whose GCB is anchored in the module
// (as mcn_main leaves it) and a connector script registered under the three
// connector names. Every test ends with nothing left in the host pools.
#ifndef ZXTEST_MODULE_FIXTURE_H
#define ZXTEST_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "tests/support/scripted_connector.h"
#include "zxsrv.h"

namespace zxtest {

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        mcn_main(host.gcb(), &secondAnchor);
    }

    void TearDown() override {
        EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
        EXPECT_EQ(host.alternatePool().blocksInUse(), 0) << host.alternatePool().leakReport();
        EXPECT_EQ(host.pool().invalidReleases(), 0);
        mcn_main(nullptr, nullptr);
    }

    // Registers the script under the connector names given (all three by default).
    void registerConnectors(ConnectorScript& script,
                            std::initializer_list<std::u32string> names = {U"jwcnx", U"jwcnxssl", U"jwcnxwln"}) {
        for (const std::u32string& name : names) host.extensions().registerFactory(name, script.factory());
    }

    void setOptionString(const std::string& options) { host.options().set("ZXOPTIONS", options); }

    zxhost::Host host;
    int secondAnchor = 0;
};

}  // namespace zxtest

#endif
