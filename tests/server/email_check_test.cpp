/*
 * Runs the email_check service on one address at a time and compares the single output row with
 * the row its case expects. A case becomes a block with one EMAIL column and one row, which goes
 * through runRows and comes back as texts or missing values. The cases pair accepted addresses,
 * which return tidied, with malformed ones, which still return their text and whatever domain can
 * be split off, marked false. The length cases sit right at the limits, so a limit moved by one
 * byte shows up here.
 */
#include <gtest/gtest.h>

#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::Row;
using zxtest::Value;
using zxtest::PrintTo;

// The declared length of 1016 leaves room for the 313-byte address below, so the cut to 254 bytes
// comes from the service and not from the input field.
const std::vector<zxprotocol::Field> emailInput = {{"EMAIL", zxprotocol::typeString, 1016}};
// As an input it is a missing value; in an expected row it is an output without a value, which
// differs from an empty text.
const Value none;

// GoogleTest finds PrintTo by argument-dependent lookup, so the using-declaration above has to sit
// in the same namespace as this struct.
struct EmailCase {
    const char* name;
    Value text;
    Row expected;  // EMAIL_STD, DOMAIN, VALID
};

class EmailCheckTest : public ::testing::TestWithParam<EmailCase> {};

TEST_P(EmailCheckTest, ChecksOneAddress) {
    auto rows = zxtest::runRows("email_check", zxtest::makeBlock(emailInput, {{GetParam().text}}));
    // Stops here on a wrong row count, because the next line reads rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], GetParam().expected);
}

// One letter more than the 63 that DNS allows in a label.
const std::string longLabel(64, 'a');
// One byte over the 64 allowed before the @; longestLocal below is exactly at the limit and must
// pass.
const std::string longLocal(65, 'a');
const std::string longestLocal(64, 'a');
// Four labels of 60 letters and ".com": a domain of 248 bytes, within 253, in
// an address of 64 + 1 + 248 = 313 bytes, beyond 254.
const std::string longDomain = std::string(60, 'd') + "." + std::string(60, 'e') + "." + std::string(60, 'f') + "." +
                               std::string(60, 'g') + ".com";

INSTANTIATE_TEST_SUITE_P(
    Addresses, EmailCheckTest,
    ::testing::Values(
        EmailCase{"Plain", "ann@example.com", {"ann@example.com", "example.com", "true"}},
        EmailCase{"DomainLowerLocalKept", "  Ann.Lee@Example.COM ", {"Ann.Lee@example.com", "example.com", "true"}},
        EmailCase{"AngleBracketsAndMailto", "mailto:<bo+tag@mail.example.org>",
                  {"bo+tag@mail.example.org", "mail.example.org", "true"}},
        EmailCase{"TrailingDotOfDomain", "ann@example.com.", {"ann@example.com", "example.com", "true"}},
        EmailCase{"SpecialsInLocalPart", "o'hara!#$%&*/=?^_`{|}~-@x.io", {"o'hara!#$%&*/=?^_`{|}~-@x.io", "x.io", "true"}},
        EmailCase{"PunycodeDomain", "q@xn--bcher-kva.de", {"q@xn--bcher-kva.de", "xn--bcher-kva.de", "true"}},
        EmailCase{"NoAt", "ann.example.com", {"ann.example.com", none, "false"}},
        EmailCase{"TwoAts", "ann@lee@example.com", {"ann@lee@example.com", "example.com", "false"}},
        EmailCase{"SingleLabelDomain", "ann@localhost", {"ann@localhost", "localhost", "false"}},
        EmailCase{"NumericTopLabel", "ann@10.0.0.1", {"ann@10.0.0.1", "10.0.0.1", "false"}},
        EmailCase{"AddressLiteral", "ann@[10.0.0.1]", {"ann@[10.0.0.1]", "[10.0.0.1]", "false"}},
        EmailCase{"LeadingDot", ".ann@example.com", {".ann@example.com", "example.com", "false"}},
        EmailCase{"DoubleDot", "ann..lee@example.com", {"ann..lee@example.com", "example.com", "false"}},
        EmailCase{"DotBeforeAt", "ann.@example.com", {"ann.@example.com", "example.com", "false"}},
        EmailCase{"EmptyLocal", "@example.com", {"@example.com", "example.com", "false"}},
        EmailCase{"EmptyDomain", "ann@", {"ann@", none, "false"}},
        EmailCase{"HyphenAtLabelEdge", "ann@-example.com", {"ann@-example.com", "-example.com", "false"}},
        EmailCase{"EmptyLabel", "ann@example..com", {"ann@example..com", "example..com", "false"}},
        EmailCase{"BlankInside", "ann lee@example.com", {"ann lee@example.com", "example.com", "false"}},
        EmailCase{"QuotedLocalPart", "\"ann\"@example.com", {"\"ann\"@example.com", "example.com", "false"}},
        EmailCase{"NonAscii", "jörg@example.com", {"jörg@example.com", "example.com", "false"}},
        EmailCase{"LongestLocalPart", longestLocal + "@x.io", {longestLocal + "@x.io", "x.io", "true"}},
        EmailCase{"LocalPartTooLong", longLocal + "@x.io", {longLocal + "@x.io", "x.io", "false"}},
        EmailCase{"LabelTooLong", "a@" + longLabel + ".com", {"a@" + longLabel + ".com", longLabel + ".com", "false"}},
        EmailCase{"AddressTooLongCut", longestLocal + "@" + longDomain,
                  {(longestLocal + "@" + longDomain).substr(0, 254), longDomain, "false"}},
        EmailCase{"Blank", "   ", {none, none, "false"}},
        EmailCase{"NoValue", none, {none, none, "false"}}));

}  // namespace
