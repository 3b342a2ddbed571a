// The catalog's names close to one it does not have, and how the server's
// unknown-service refusal offers them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/request_handler.h"
#include "server/service_catalog.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;
using Names = std::vector<std::string>;

// A service that is only a name.
class NamedService : public zxserver::Service {
public:
    explicit NamedService(std::string name) { description_.name = std::move(name); }
    const zxprotocol::ServiceDescription& description() const override { return description_; }
    // Refuses without filling in the refusal. The tests here never get this far, since they only
    // compare names or ask for services the catalog does not have.
    bool run(const zxprotocol::RunRequest&, zxprotocol::RunReply&, zxserver::Refusal&) const override { return false; }

private:
    // Kept as a member because description() returns a reference to it.
    zxprotocol::ServiceDescription description_;
};

// Adds the names in the order given, which matters: equally close names are expected back in
// catalog order. The catalog takes ownership of each service.
zxserver::ServiceCatalog catalogOf(const Names& names) {
    zxserver::ServiceCatalog catalog;
    for (const std::string& name : names) catalog.add(std::make_unique<NamedService>(name));
    return catalog;
}

// The expected names are compared in order, and an empty list means that nothing may be offered.
struct CloseCase {
    const char* name;
    std::string given;
    Names expected;
};

class BuiltInCloseNames : public ::testing::TestWithParam<CloseCase> {};

TEST_P(BuiltInCloseNames, AreTheNamesAUserMostLikelyMeant) {
    EXPECT_EQ(zxserver::builtInCatalog().closeNames(GetParam().given), GetParam().expected);
}

// How many edits are forgiven depends on the length: "ech" is one edit from echo and is offered,
// while "exho_" needs two, a changed letter and a dropped one, and is not. "date" is six letters
// short of date_parse and is found as its beginning, yet the single letter "e" does not bring up
// echo or email_check. The 5000-letter name must simply find nothing.
INSTANTIATE_TEST_SUITE_P(
    Misspellings, BuiltInCloseNames,
    ::testing::Values(CloseCase{"TwoLettersSwapped", "emial_check", {"email_check"}},
                      CloseCase{"ALetterChanged", "name_standardise", {"name_standardize"}},
                      CloseCase{"AnotherSeparatorAndCase", "Amount-Score", {"amount_score"}},
                      CloseCase{"ALetterDropped", "dateparse", {"date_parse"}},
                      CloseCase{"TheBeginningOfAName", "date", {"date_parse"}},
                      CloseCase{"AShortNameOneEditAway", "ech", {"echo"}},
                      CloseCase{"NothingClose", "nosuch", {}},
                      CloseCase{"TooManyEditsForAShortName", "exho_", {}},
                      CloseCase{"OneLetter", "e", {}},
                      CloseCase{"Empty", "", {}},
                      CloseCase{"AVeryLongName", std::string(5000, 'e'), {}}));

TEST(CloseNames, ComeClosestFirstAndAtMostThree) {
    // "alphax" is one edit from alpha, alphay and alphaz, two from alphb and
    // alpxx: the farther ones are left out though they come first.
    zxserver::ServiceCatalog catalog = catalogOf({"alphb", "alpxx", "alphaz", "beta", "alpha", "alphay"});
    // The three names at one edit tie and keep the order in which they were added, not
    // alphabetical order.
    EXPECT_EQ(catalog.closeNames("alphax"), (Names{"alphaz", "alpha", "alphay"}));
}

struct RefusalCase {
    const char* name;
    std::string service;
    std::string detail;
};

class UnknownServiceRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The describe and the run of a block are refused alike.
TEST_P(UnknownServiceRefusal, OffersTheCloseNames) {
    // Declared before the handler, so it is destroyed after the handler built on it.
    zxserver::ServiceCatalog catalog = catalogOf({"alpha", "alphay", "alphaz", "beta", "betb"});
    zxserver::RequestHandler handler(catalog, zxserver::ServerLimits{}, {9, 1});
    const RefusalCase& row = GetParam();
    zxprotocol::ServiceDescription description;
    zxserver::Refusal described;
    // Both calls must fail before their refusals are compared, otherwise the checks below would
    // read refusals that nobody filled in.
    ASSERT_FALSE(handler.describe(row.service, description, described));
    zxprotocol::RunReply reply;
    zxserver::Refusal ran;
    ASSERT_FALSE(handler.run(row.service, "block-1", zxprotocol::RunRequest{}, reply, ran));
    for (const zxserver::Refusal& refusal : {described, ran}) {
        EXPECT_EQ(refusal.status, 404);
        EXPECT_EQ(refusal.error.message, "Unknown service");
        // The full text is compared, so this fixes the punctuation too: commas between names, "or"
        // before the last one, and no question at all when nothing is close.
        EXPECT_EQ(refusal.error.detail, row.detail);
    }
}

// For "betta" only beta is offered, being one edit away while betb is two. "betc" is one edit from
// both, so both are offered.
INSTANTIATE_TEST_SUITE_P(
    Details, UnknownServiceRefusal,
    ::testing::Values(RefusalCase{"NoneClose", "gamma", "no service is called gamma"},
                      RefusalCase{"OneClose", "betta", "no service is called betta; did you mean beta?"},
                      RefusalCase{"TwoClose", "betc", "no service is called betc; did you mean beta or betb?"},
                      RefusalCase{"ThreeClose", "alphax",
                                  "no service is called alphax; did you mean alpha, alphay or alphaz?"}));

}  // namespace
