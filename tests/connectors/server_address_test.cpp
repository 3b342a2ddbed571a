// Server URLs as the module hands them over, taken apart.
#include <gtest/gtest.h>

#include <string>

#include "connectors/server_address.h"

namespace {

// A URL and a separately given port, with the outcome expected; shown is compared with the rebuilt
// URL if valid, with the reason if not.
struct AddressCase {
    const char* url;
    int64_t port;
    bool valid;
    std::string shown;  // the address's url(), or the reason
};

class ServerAddressParsing : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddressParsing, GivesTheAddressOrAReason) {
    const AddressCase& row = GetParam();
    zxconnectors::ServerAddress address;
    std::string reason;
    // Must hold before the texts are compared, since valid decides which of the two is meant.
    ASSERT_EQ(zxconnectors::parseServerAddress(row.url, row.port, address, reason), row.valid) << reason;
    EXPECT_EQ(row.valid ? address.url() : reason, row.shown);
}

// Port 0 keeps what the URL says, and any other value wins over it: 8080 with 9000 gives 9000. A
// missing scheme becomes http. The scheme is lowered but the host keeps its case, and an explicit
// 443 is still shown for https. Blanks around the URL, a trailing slash, the query, the fragment
// and the user part are all dropped, while a base path stays. An IPv6 host keeps its brackets.
// Port 70000 is refused because 65535 is the highest.
INSTANTIATE_TEST_SUITE_P(
    Urls, ServerAddressParsing,
    ::testing::Values(AddressCase{"http://dms.example:8080", 0, true, "http://dms.example:8080"},
                      AddressCase{"http://dms.example:8080", 9000, true, "http://dms.example:9000"},
                      AddressCase{"https://dms.example", 0, true, "https://dms.example"},
                      AddressCase{"HTTPS://Dms.Example/", 443, true, "https://Dms.Example:443"},
                      AddressCase{"dms.example", 21036, true, "http://dms.example:21036"},
                      AddressCase{"dms.example:21037", 0, true, "http://dms.example:21037"},
                      AddressCase{"  http://dms.example/base/path/ ", 0, true, "http://dms.example/base/path"},
                      AddressCase{"http://dms.example/base?x=1#top", 0, true, "http://dms.example/base"},
                      AddressCase{"http://[::1]:8080", 0, true, "http://[::1]:8080"},
                      AddressCase{"wireline://127.0.0.1", 21037, true, "wireline://127.0.0.1:21037"},
                      AddressCase{"http://user:pw@dms.example", 0, true, "http://dms.example"},
                      AddressCase{"", 80, false, "no server URL is given"},
                      AddressCase{"   ", 80, false, "no server URL is given"},
                      AddressCase{"http://dms.example", 70000, false, "port 70000 is out of range"},
                      AddressCase{"http://", 80, false,
                                  "the server URL \"http://\" is malformed: No host part in the URL"}));

}  // namespace
