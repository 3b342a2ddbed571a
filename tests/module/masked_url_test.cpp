// A server URL as messages show it: user information masked, long URLs cut.
#include "module/masked_url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace {

constexpr std::size_t room = 1023;  // characters that fit besides the terminator

struct UrlCase {
    const char* name;
    std::optional<std::string> url;  // nullopt: a null pointer
    std::string shown;
};

void PrintTo(const UrlCase& row, std::ostream* out) { *out << row.name; }

class MaskedUrlShows : public ::testing::TestWithParam<UrlCase> {};

TEST_P(MaskedUrlShows, TheUrlWithItsSecretMasked) {
    const UrlCase& row = GetParam();
    zxsrv::MaskedUrl masked(row.url ? row.url->c_str() : nullptr);

    ASSERT_NE(masked.text(), nullptr);
    EXPECT_EQ(std::string(masked.text()), row.shown);
}

std::string repeated(char character, std::size_t count) { return std::string(count, character); }

INSTANTIATE_TEST_SUITE_P(
    MaskedUrl, MaskedUrlShows,
    ::testing::Values(
        UrlCase{"NoUserInformation", "http://dms.example:8080/v1", "http://dms.example:8080/v1"},
        UrlCase{"UserOnly", "http://t0ken@dms.example", "http://***@dms.example"},
        UrlCase{"UserAndPassword", "http://joe:s3cret@h", "http://joe:***@h"},
        UrlCase{"UserPasswordPortPath", "https://joe:s3cret@dms:8443/v1/x", "https://joe:***@dms:8443/v1/x"},
        UrlCase{"EmptyPassword", "http://joe:@h", "http://joe:***@h"},
        UrlCase{"AtSignInPassword", "http://joe:p@ss@h/x", "http://joe:***@h/x"},
        UrlCase{"AtSignInPath", "http://dms.example/people/joe@example", "http://dms.example/people/joe@example"},
        UrlCase{"AtSignInQuery", "http://dms.example?mail=joe@example", "http://dms.example?mail=joe@example"},
        UrlCase{"AtSignInFragment", "http://dms.example#joe@example", "http://dms.example#joe@example"},
        UrlCase{"UserInformationAndAtSignInPath", "http://joe:s3cret@h/a@b", "http://joe:***@h/a@b"},
        UrlCase{"NoSchemeWithUserInformation", "joe:s3cret@dms.example:8080", "joe:***@dms.example:8080"},
        UrlCase{"NoSchemeNoUserInformation", "dms.example:8080/v1", "dms.example:8080/v1"},
        UrlCase{"Empty", std::string(), ""},
        UrlCase{"Null", std::nullopt, ""},
        UrlCase{"FillsTheRoom", "http://h/" + repeated('a', room - 9), "http://h/" + repeated('a', room - 9)},
        UrlCase{"OneOverTheRoom", "http://h/" + repeated('a', room - 8),
                "http://h/" + repeated('a', room - 12) + "..."},
        UrlCase{"FarOverTheRoom", "http://h/" + repeated('a', 5000), "http://h/" + repeated('a', room - 12) + "..."},
        // The room is measured on the masked text: six secret characters
        // become three, so a URL three characters too long fits once masked.
        UrlCase{"FitsOnceMasked", "http://joe:s3cret@h/" + repeated('a', room - 17),
                "http://joe:***@h/" + repeated('a', room - 17)},
        UrlCase{"MaskedAndCut", "http://joe:s3cret@h/" + repeated('a', 2000),
                "http://joe:***@h/" + repeated('a', room - 20) + "..."}),
    [](const auto& info) { return std::string(info.param.name); });

// A URL whose user name alone overflows the room: the secret after it is
// never copied, and the text still ends in the cut mark.
TEST(MaskedUrl, SecretBeyondTheRoomIsNeverShown) {
    std::string url = "http://" + repeated('u', 2000) + ":s3cret@h";
    zxsrv::MaskedUrl masked(url.c_str());

    std::string shown = masked.text();
    EXPECT_EQ(shown.size(), room);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    EXPECT_EQ(shown.substr(room - 3), "...");
    EXPECT_EQ(shown.substr(0, 7), "http://");
}

}  // namespace
