/*
 * Checks how addresses are classed as loopback, once for a connecting peer and once for a
 * listening address, and how a TCP listener reports the port it got or why it failed. A table
 * feeds each address to both classifiers, because their answers can differ.
 */
#include "server/sockets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

struct AddressCase {
    const char* name;
    const char* address;
    bool loopbackPeer;
    // Parts from loopbackPeer in one row: the name "localhost" is accepted for listening but not
    // as a peer's address.
    bool loopbackListen;
};

class LoopbackTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LoopbackTest, IsToldApart) {
    EXPECT_EQ(zxserver::isLoopbackAddress(GetParam().address), GetParam().loopbackPeer);
    EXPECT_EQ(zxserver::isLoopbackListenAddress(GetParam().address), GetParam().loopbackListen);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LoopbackTest,
    ::testing::Values(AddressCase{"Ipv4Loopback", "127.0.0.1", true, true},
                      AddressCase{"AnyOfTheLoopbackNet", "127.45.6.7", true, true},
                      AddressCase{"Ipv6Loopback", "::1", true, true},
                      AddressCase{"MappedIpv4Loopback", "::ffff:127.0.0.1", true, true},
                      AddressCase{"LocalhostByName", "localhost", false, true},
                      AddressCase{"AnyAddress", "0.0.0.0", false, false}, AddressCase{"AnyIpv6", "::", false, false},
                      AddressCase{"PrivateAddress", "10.1.2.3", false, false},
                      AddressCase{"MappedPrivateAddress", "::ffff:10.1.2.3", false, false},
                      AddressCase{"NearlyLoopback", "128.0.0.1", false, false},
                      AddressCase{"HostName", "example.org", false, false}, AddressCase{"Empty", "", false, false}));

TEST(ListenTcp, FindsAFreePortAndRefusesAPortInUse) {
    int port = 0;
    std::string reason;
    // Port 0 lets the system pick a free port, which comes back through port for the second call
    // to collide with.
    int listener = zxserver::listenTcp("127.0.0.1", 0, port, reason);
    ASSERT_GE(listener, 0) << reason;
    EXPECT_GT(port, 0);
    int again = 0;
    // The first listener must still be open here, or the port would be free again.
    EXPECT_LT(zxserver::listenTcp("127.0.0.1", port, again, reason), 0);
    EXPECT_NE(reason.find(std::to_string(port)), std::string::npos) << reason;
    ::close(listener);
}

}  // namespace
