#include "protocol/scram.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

// Calls OpenSSL directly, so that the expected values do not come from the code under test. The
// key comes first and the message second; swapping them gives another digest. The result is built
// with its length because a digest is raw bytes and may hold a zero.
std::string hmacSha256(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

// The by-value parameter a doubles as the result. The loop runs over the length of a, so b must be
// at least as long; here both are 32 bytes, a proof and an HMAC.
std::string exclusiveOr(std::string a, std::string_view b) {
    for (std::size_t index = 0; index < a.size(); ++index) a[index] ^= b[index];
    return a;
}

// The SCRAM-SHA-256 example of RFC 7677: user "user", password "pencil".
TEST(Scram, VerifierMatchesTheStandardExample) {
    auto salt = zxprotocol::base64Decode("W22ZaJ0SNY7soEsUEjb6gQ==");
    ASSERT_TRUE(salt);
    // The salt is passed in because the expected proof fits only this salt and count. The
    // two-argument makeVerifier draws a fresh salt and could not reproduce the example.
    zxprotocol::PasswordVerifier verifier = zxprotocol::makeVerifier("pencil", *salt, 4096);
    // The text both sides sign: client-first without its leading header, server-first, and
    // client-final without its proof, joined by commas. One changed character anywhere changes
    // both signatures.
    std::string authMessage =
        "n=user,r=rOprNGfwEbeRWgbNEkqO,"
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
        "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    auto proof = zxprotocol::base64Decode("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    ASSERT_TRUE(proof);
    // ClientKey = proof XOR HMAC(StoredKey, AuthMessage), and H(ClientKey) = StoredKey.
    std::string clientKey = exclusiveOr(*proof, hmacSha256(verifier.storedKey, authMessage));
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(clientKey.data(), clientKey.size(), digest, &digestLength, EVP_sha256(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), digestLength), verifier.storedKey);
    // The server's half of the proof: HMAC(ServerKey, AuthMessage), which the client compares
    // before it accepts the server.
    EXPECT_EQ(zxprotocol::base64Encode(hmacSha256(verifier.serverKey, authMessage)),
              "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    EXPECT_TRUE(zxprotocol::checkPassword(verifier, "pencil"));
    // The trailing space must count, which shows that passwords are not trimmed before they are
    // checked.
    EXPECT_FALSE(zxprotocol::checkPassword(verifier, "pencil "));
}

// What a finished exchange leaves behind. An empty serverFinal means that the server refused the
// proof, and serverVerified can then only be false.
struct Exchange {
    std::optional<std::string> serverFinal;
    bool serverVerified = false;
};

// Plays one whole login; a verifier of std::nullopt stands for a user the server does not know.
// The checks are EXPECT and not ASSERT because an ASSERT returns without a value, which a function
// with a result cannot do. If no client-final comes, value_or passes an empty text, which
// serverFinal refuses.
Exchange exchange(const std::string& user, const std::string& password,
                  const std::optional<zxprotocol::PasswordVerifier>& verifier) {
    zxprotocol::ScramClient client(user, password);
    zxprotocol::ScramServer server;
    auto named = server.userOf(client.clientFirst());
    EXPECT_EQ(named, std::optional<std::string>(user));
    auto clientFinal = client.clientFinal(server.serverFirst(verifier));
    EXPECT_TRUE(clientFinal);
    Exchange result;
    result.serverFinal = server.serverFinal(clientFinal.value_or(""));
    result.serverVerified = result.serverFinal && client.verifyServerFinal(*result.serverFinal);
    return result;
}

TEST(Scram, ExchangeSucceedsWithTheRightPasswordOnly) {
    auto verifier = zxprotocol::makeVerifier("open sesame", 64);
    Exchange right = exchange("ann", "open sesame", verifier);
    EXPECT_TRUE(right.serverFinal);
    EXPECT_TRUE(right.serverVerified);
    // In both refusals exchange still expects a client-final, so a wrong password and an unknown
    // user come to light at the same late step, when the proof is checked.
    EXPECT_FALSE(exchange("ann", "open sesame!", verifier).serverFinal);
    EXPECT_FALSE(exchange("ann", "open sesame", std::nullopt).serverFinal);  // unknown user
}

// The salt in the challenge, for a client-first message naming user.
std::string challengedSalt(const std::string& user, const std::optional<zxprotocol::PasswordVerifier>& verifier) {
    zxprotocol::ScramClient client(user, "x");
    zxprotocol::ScramServer server;
    // Must come before serverFirst, which is given no name: a stranger's salt can depend on the
    // name only through this call.
    server.userOf(client.clientFirst());
    std::string first = server.serverFirst(verifier);
    // Cuts out the text between ",s=" and the next comma. In "r=abc,s=QUJD,i=64" the marker is at
    // 5, so start is 8, the next comma is at 12, and the four characters "QUJD" are returned.
    std::size_t start = first.find(",s=") + 3;
    return first.substr(start, first.find(',', start) - start);
}

TEST(Scram, AnUnknownUserIsChallengedAsAKnownOneWouldBe) {
    auto verifier = zxprotocol::makeVerifier("open sesame", 64);
    EXPECT_EQ(challengedSalt("ann", verifier), challengedSalt("ann", verifier));
    // A stranger's salt stays the same from one attempt to the next, so that
    // asking twice does not tell a stranger from a user; strangers differ.
    EXPECT_EQ(challengedSalt("mallory", std::nullopt), challengedSalt("mallory", std::nullopt));
    // A salt shared by two strangers would give both away as surely as one that changes between
    // attempts.
    EXPECT_NE(challengedSalt("mallory", std::nullopt), challengedSalt("trudy", std::nullopt));
}

TEST(Scram, AStrangersExchangeFailsAtTheProofWhateverItHolds) {
    // Even a verifier a password matches passes no proof when it stands in for a stranger.
    auto verifier = zxprotocol::makeVerifier("pw", 64);
    // The turn with true is the control: password, verifier and messages are the same in both, so
    // the refusal with false can only come from that flag.
    for (bool known : {true, false}) {
        zxprotocol::ScramClient client("ann", "pw");
        zxprotocol::ScramServer server;
        server.userOf(client.clientFirst());
        auto clientFinal = client.clientFinal(server.serverFirst(verifier, known));
        ASSERT_TRUE(clientFinal);
        EXPECT_EQ(server.serverFinal(*clientFinal).has_value(), known) << "known " << known;
    }
}

TEST(StandInVerifiers, AreStablePerNameAndSecretAndOfTheGivenCount) {
    const std::string secret(32, 's');
    // The odd count 777 makes it visible that the given count is passed through and not replaced
    // by a default.
    zxprotocol::StandInVerifiers standIns(secret, 777);
    zxprotocol::PasswordVerifier mallory = standIns.forName("mallory");
    EXPECT_EQ(mallory.iterations, 777);
    EXPECT_EQ(mallory.salt.size(), zxprotocol::makeVerifier("x", 2).salt.size());
    EXPECT_EQ(mallory.storedKey.size(), 32u);
    EXPECT_EQ(mallory.serverKey.size(), 32u);
    // A second object built from the same secret must agree, so the result may depend on secret,
    // name and count but not on anything an object draws for itself. The checks after it vary the
    // name and the secret one at a time.
    EXPECT_EQ(zxprotocol::StandInVerifiers(secret, 777).forName("mallory"), mallory);
    EXPECT_NE(standIns.forName("trudy").salt, mallory.salt);
    EXPECT_NE(zxprotocol::StandInVerifiers(std::string(32, 't'), 777).forName("mallory").salt, mallory.salt);
    EXPECT_NE(zxprotocol::StandInVerifiers(777).forName("mallory").salt, mallory.salt) << "a fresh secret";
    EXPECT_NE(mallory.storedKey, mallory.serverKey);
    EXPECT_EQ(mallory.storedKey.find(mallory.salt), std::string::npos) << "the salt is not part of a key";
}

TEST(Scram, UserNamesWithCommaAndEqualsTravelEscaped) {
    zxprotocol::ScramClient client("a,b=c", "x");
    std::string first = client.clientFirst();
    // A bare comma would end the name attribute, so "," travels as "=2C" and "=" as "=3D", which
    // turns "a,b=c" into "a=2Cb=3Dc". The comma at the end of the searched text makes sure that
    // the name stops there.
    EXPECT_NE(first.find("n=a=2Cb=3Dc,"), std::string::npos) << first;
    zxprotocol::ScramServer server;
    EXPECT_EQ(server.userOf(first), std::optional<std::string>("a,b=c"));
    EXPECT_TRUE(exchange("a,b=c", "x", zxprotocol::makeVerifier("x", 64)).serverVerified);
}

TEST(Scram, ClientRefusesAServerThatDoesNotKnowTheVerifier) {
    zxprotocol::ScramClient client("ann", "pw");
    zxprotocol::ScramServer server;
    server.userOf(client.clientFirst());
    auto clientFinal = client.clientFinal(server.serverFirst(zxprotocol::makeVerifier("pw", 64)));
    ASSERT_TRUE(clientFinal);
    ASSERT_TRUE(server.serverFinal(*clientFinal));
    // Well formed and of the right length, but not the signature for this exchange. The server has
    // accepted the proof by now, so only this last check stands between the client and a wrong
    // server.
    EXPECT_FALSE(client.verifyServerFinal("v=" + zxprotocol::base64Encode(std::string(32, 'x'))));
    EXPECT_FALSE(client.verifyServerFinal("e=other-error"));
    EXPECT_FALSE(client.verifyServerFinal(""));
}

TEST(Scram, ServerRefusesTamperedFinalMessages) {
    auto verifier = zxprotocol::makeVerifier("pw", 64);
    zxprotocol::ScramClient client("ann", "pw");
    zxprotocol::ScramServer server;
    server.userOf(client.clientFirst());
    std::string serverFirst = server.serverFirst(verifier);
    std::string good = client.clientFinal(serverFirst).value();
    // The proof is the last attribute, so the last ",p=" is its start. The offset of 3 used below
    // skips exactly this marker.
    std::size_t proofAt = good.rfind(",p=");
    std::string withoutProof = good.substr(0, proofAt);
    // Each text spoils one thing: the nonce, the c= value (the first six characters are replaced),
    // the proof's bytes, its base64 form, its presence, and last the message as a whole. The first
    // two keep the genuine proof, so they show that the other attributes are checked too.
    for (const std::string& tampered :
         {std::string("c=biws,r=other,p=") + good.substr(proofAt + 3), "c=eSws" + good.substr(6),
          withoutProof + ",p=" + zxprotocol::base64Encode(std::string(32, '\0')), withoutProof + ",p=***",
          withoutProof, std::string(""), std::string(",,,,")}) {
        EXPECT_FALSE(server.serverFinal(tampered)) << tampered;
    }
    // Accepted after seven refusals on the same server object, so a refused message neither uses
    // up nor alters the state of the exchange.
    EXPECT_TRUE(server.serverFinal(good));
}

struct MalformedFirst {
    const char* name;
    const char* message;
};

class ScramMalformedClientFirst : public ::testing::TestWithParam<MalformedFirst> {};

TEST_P(ScramMalformedClientFirst, NamesNoUser) {
    zxprotocol::ScramServer server;
    EXPECT_FALSE(server.userOf(GetParam().message));
}

// The last two spoil the escapes "=2C" and "=3D": one has a wrong second digit, the other ends
// after the first. An empty nonce counts as none.
INSTANTIATE_TEST_SUITE_P(Messages, ScramMalformedClientFirst,
                         ::testing::Values(MalformedFirst{"Empty", ""}, MalformedFirst{"ChannelBinding", "y,,n=ann,r=abc"},
                                           MalformedFirst{"NoUser", "n,,r=abc"}, MalformedFirst{"NoNonce", "n,,n=ann"},
                                           MalformedFirst{"EmptyNonce", "n,,n=ann,r="},
                                           MalformedFirst{"BadEscape", "n,,n=a=2X,r=abc"},
                                           MalformedFirst{"EscapeCutShort", "n,,n=a=2,r=abc"}));

TEST(Scram, ClientRefusesMalformedServerFirstMessages) {
    for (const std::string& serverFirst :
         {std::string(""), std::string("r=wrongnonce,s=c2FsdA==,i=4096"), std::string("s=c2FsdA==,i=4096")}) {
        zxprotocol::ScramClient client("ann", "pw");
        client.clientFirst();
        EXPECT_FALSE(client.clientFinal(serverFirst)) << serverFirst;
    }
    zxprotocol::ScramClient client("ann", "pw");
    std::string first = client.clientFirst();
    // The nonce is the last attribute of client-first, so everything after "r=" belongs to it.
    std::string nonce = first.substr(first.find("r=") + 2);
    // The nonce is a valid one here, the client's own with "extra" added, so each refusal is due
    // to the rest: a count of zero, one too large, one with a letter, a salt that is not base64,
    // no count, and neither salt nor count.
    for (const char* rest : {",s=c2FsdA==,i=0", ",s=c2FsdA==,i=99999999999", ",s=c2FsdA==,i=12x",
                                    ",s=***,i=4096", ",s=c2FsdA==", ""}) {
        EXPECT_FALSE(client.clientFinal("r=" + nonce + "extra" + std::string(rest))) << rest;
    }
    EXPECT_FALSE(client.clientFinal("r=" + nonce + ",s=c2FsdA==,i=4096")) << "the server must add to the nonce";
}

TEST(Verifier, FormatsAndParsesBack) {
    auto verifier = zxprotocol::makeVerifier("pw", 1000);
    EXPECT_EQ(verifier.salt.size(), 16u);
    std::string text = zxprotocol::formatVerifier(verifier);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("1000:", 0), 0u) << text;
    EXPECT_EQ(zxprotocol::parseVerifier(text), std::optional<zxprotocol::PasswordVerifier>(verifier));
    EXPECT_NE(zxprotocol::makeVerifier("pw", 1000).salt, verifier.salt) << "every verifier has a fresh salt";
}

// Reuses MalformedFirst, whose message here is the stored text of a verifier.
class VerifierMalformed : public ::testing::TestWithParam<MalformedFirst> {};

TEST_P(VerifierMalformed, IsRefused) { EXPECT_FALSE(zxprotocol::parseVerifier(GetParam().message)); }

// These strings live at namespace scope because the cases below keep only their c_str() pointers,
// which must stay valid until the tests run. Within a file they are initialised from top to
// bottom, so key and goodRest must stay above the strings built from them.
const std::string key = zxprotocol::base64Encode(std::string(32, 'k'));
const std::string shortKey = zxprotocol::base64Encode(std::string(31, 'k'));
const std::string goodRest = ":c2FsdA==:" + key + ":" + key;
const std::string zeroIterations = "0" + goodRest;
const std::string tooManyIterations = "2000000" + goodRest;
// Nine digits with the value 1, so it is refused for its length and not for its value.
const std::string longIterations = "000000001" + goodRest;
const std::string negativeIterations = "-5" + goodRest;
const std::string shortStoredKey = "4096:c2FsdA==:" + shortKey + ":" + key;
const std::string badSalt = "4096:c2FsdA=:" + key + ":" + key;
const std::string extraPart = "4096" + goodRest + ":x";

INSTANTIATE_TEST_SUITE_P(
    Texts, VerifierMalformed,
    ::testing::Values(MalformedFirst{"Empty", ""}, MalformedFirst{"ThreeParts", "4096:c2FsdA==:a2V5"},
                      MalformedFirst{"ZeroIterations", zeroIterations.c_str()},
                      MalformedFirst{"TooManyIterations", tooManyIterations.c_str()},
                      MalformedFirst{"IterationsTooLong", longIterations.c_str()},
                      MalformedFirst{"NegativeIterations", negativeIterations.c_str()},
                      MalformedFirst{"KeyNot32Bytes", shortStoredKey.c_str()},
                      MalformedFirst{"SaltNotBase64", badSalt.c_str()}, MalformedFirst{"FiveParts", extraPart.c_str()}));

TEST(Base64, RoundTripsEveryLengthAndRefusesBadText) {
    std::string bytes;
    // The bytes grow by one after each check, so lengths 0 to 11 are tried, and each remainder by
    // three, which decides the padding, comes up four times. The values start at 0xF0 and are
    // negative where char is signed.
    for (int length = 0; length < 12; ++length) {
        EXPECT_EQ(zxprotocol::base64Decode(zxprotocol::base64Encode(bytes)), std::optional<std::string>(bytes));
        bytes += static_cast<char>(0xF0 + length);
    }
    EXPECT_EQ(zxprotocol::base64Encode("pencil"), "cGVuY2ls");
    // Two have a length that is no multiple of four, one holds a character outside the alphabet,
    // and one has more padding than a group can have.
    for (const char* bad : {"abc", "ab!d", "a===", "abcde"}) EXPECT_FALSE(zxprotocol::base64Decode(bad)) << bad;
}

TEST(EqualSecrets, ComparesBytesAndLengths) {
    EXPECT_TRUE(zxprotocol::equalSecrets("abc", "abc"));
    EXPECT_FALSE(zxprotocol::equalSecrets("abc", "abd"));
    EXPECT_FALSE(zxprotocol::equalSecrets("abc", "abcd"));
    EXPECT_TRUE(zxprotocol::equalSecrets("", ""));
}

}  // namespace
