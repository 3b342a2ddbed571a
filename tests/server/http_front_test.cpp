// The HTTP form of the reference server, through cpp-httplib's client.
#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <future>

#include "protocol/compression.h"
#include "protocol/json_codec.h"
#include "server/service_catalog.h"
#include "tests/server/server_fixture.h"
#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;
using zxtest::Row;

// Serves both as the type of the posted bodies and as the expected reply header. The header getter
// returns a std::string, so the comparisons are of text and not of pointers.
const char* const json = "application/json";

// A field is written as name, type number and length. Each row must give its values in the order
// of the inputs, since the block pairs them by position.
std::string runBody(std::vector<zxprotocol::Field> inputs, const std::vector<Row>& rows,
                    std::vector<zxprotocol::Macro> macros = {}) {
    return zxprotocol::encodeJson(zxtest::makeBlock(std::move(inputs), rows, std::move(macros)));
}

// One row with a value for each of the six echo inputs. The values are already in the form echo
// returns, so the gzip test can expect the same row back.
const std::string echoBody = runBody({{"S1", 0, 64}, {"S2", 0, 64}, {"N1", 3, 32}, {"N2", 2, 32}, {"B1", 1, 32},
                                      {"D1", 5, 32}},
                                     {{"a", "b", "1.5", "2", "true", "2024-03-05T00:00:00"}});

// Reads the error body of a reply. It dereferences the result, so callers first assert that a
// reply came. A body that does not decode fails the test but does not end it, and the error is
// returned as far as it was filled.
zxprotocol::ErrorReply errorOf(const httplib::Result& result) {
    zxprotocol::ErrorReply error;
    std::string reason;
    EXPECT_TRUE(zxprotocol::decodeJson(result->body, error, reason)) << reason << ": " << result->body;
    return error;
}

// SetUp only prepares the options; a test adjusts them and then calls start. A change made after
// start does not reach the server, which received its own copy.
class HttpFront : public ::testing::Test {
protected:
    // Takes the options by value, so moving them on leaves the fixture's member intact and a test
    // can still read its limits afterwards.
    void start(zxserver::ServerOptions options) {
        server = zxtest::startServer(std::move(options));
        // The port is known only once the server runs, so the client has to be made second.
        client = std::make_unique<httplib::Client>("127.0.0.1", server->httpPort());
        // Successive requests of a test share one connection. The tests that look for leftovers of
        // an earlier request depend on this.
        client->set_keep_alive(true);
    }
    void SetUp() override {
        options = zxtest::freePortOptions(log);
        // These tests speak only HTTP, so no port is given to the wireline form.
        options.wirelinePort = -1;
    }

    // Members are destroyed in reverse order: the client goes first, then the server, and the log
    // that the options were made with goes last.
    zxtest::AccessLines log;
    zxserver::ServerOptions options;
    std::unique_ptr<zxserver::ReferenceServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(HttpFront, AnswersTheVersionItIsGiven) {
    // Differs from the 9.1 that unchanged options answer, as the HTTPS test shows, so a reply that
    // ignored the option would fail.
    options.version = {8, 0};
    start(options);
    auto result = client->Get("/v1/version");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), json);
    EXPECT_EQ(result->body, R"({"major":8,"minor":0})");
}

TEST_F(HttpFront, DescribesAServiceAsTheCatalogHasIt) {
    start(options);
    auto result = client->Get("/v1/services/name_standardize");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    zxprotocol::ServiceDescription description;
    std::string reason;
    ASSERT_TRUE(zxprotocol::decodeJson(result->body, description, reason)) << reason;
    EXPECT_EQ(description, zxserver::builtInCatalog().find("name_standardize")->description());
}

// The listing holds every service, in the catalog's order, each described
// exactly as GET /v1/services/NAME describes it.
TEST_F(HttpFront, ListsTheCatalogWithEachServiceDescribed) {
    start(options);
    auto result = client->Get("/v1/services");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), json);
    rapidjson::Document listing;
    listing.Parse(result->body.c_str());
    ASSERT_FALSE(listing.HasParseError()) << result->body;
    // The order matters: RapidJSON's operator[] asserts on a missing member, so the member is
    // looked up only after HasMember has confirmed it.
    ASSERT_TRUE(listing.IsObject() && listing.HasMember("services") && listing["services"].IsArray()) << result->body;
    std::vector<zxprotocol::ServiceDescription> listed;
    for (const rapidjson::Value& service : listing["services"].GetArray()) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        // Writes the parsed entry back as compact JSON. That gives a text which can be decoded
        // like a single description and compared byte for byte with the reply for that one
        // service.
        service.Accept(writer);
        zxprotocol::ServiceDescription description;
        std::string reason;
        ASSERT_TRUE(zxprotocol::decodeJson(text.GetString(), description, reason))
            << reason << ": " << text.GetString();
        // The name comes from the decoded entry, so a listed name that cannot be looked up fails
        // here as well.
        auto described = client->Get("/v1/services/" + description.name);
        ASSERT_TRUE(described);
        EXPECT_EQ(described->body, text.GetString());
        // The description is moved only now, after its name has been used for the request above.
        listed.push_back(std::move(description));
    }
    // Comparing whole vectors checks the order and the number of services too, which the loop
    // alone would not notice.
    EXPECT_EQ(listed, zxserver::builtInCatalog().descriptions());
}

TEST_F(HttpFront, RunsABlockMatchingInputsByName) {
    start(options);
    // NAME is the second column, behind one the service does not use, so reading inputs by
    // position would standardize "x" and "y". The second row has no name and must still produce a
    // row, with four missing values.
    std::string body = runBody({{"EXTRA", 0, 10}, {"NAME", 0, 400}}, {{"x", "smith, ann"}, {"y", std::nullopt}},
                               {{"CASE", "upper"}});
    auto result = client->Post("/v1/services/name_standardize/run", body, json);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    zxprotocol::RunReply reply;
    std::string reason;
    ASSERT_TRUE(zxprotocol::decodeJson(result->body, reply, reason)) << reason;
    EXPECT_EQ(reply.outputs, (std::vector<std::string>{"NAME_STD", "GIVEN", "FAMILY", "MATCH_CODE"}));
    EXPECT_EQ(zxtest::replyRows(reply),
              (std::vector<Row>{{"ANN SMITH", "ANN", "SMITH", "S530"},
                                {std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
}

// A connection's requests follow one another through the same room: each
// reply holds its own block's answer only, whatever came before it on the
// connection (a larger block, another service, a refused body).
TEST_F(HttpFront, EachRunOnAConnectionAnswersItsOwnBlockOnly) {
    start(options);
    for (const zxtest::ServiceRun& run : zxtest::runsInSequence()) {
        std::string path = std::string("/v1/services/") + run.service + "/run";
        // Each run is posted on the fixture's kept-alive client, so its answer would show values
        // left over from the run before it.
        auto result = client->Post(path, zxprotocol::encodeJson(run.block), json);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        zxprotocol::RunReply reply;
        std::string reason;
        ASSERT_TRUE(zxprotocol::decodeJson(result->body, reply, reason)) << reason;
        // Compares the complete reply, not only its rows, with the one expected for this run.
        EXPECT_EQ(reply, zxtest::replyOf(run)) << run.service;
        // A refused body between two runs leaves nothing behind either.
        auto refused = client->Post(path, R"({"inputs":[],"rows":[["x"],[]]})", json);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
    }
}

// The path and body are strings because some cases build them at run time. detailPart is only a
// piece of the expected detail, so the wording around it may change.
struct ErrorCase {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    int status;
    const char* detailPart;
};

// Adds the parameter through WithParamInterface, because HttpFront already derives from
// testing::Test and TestWithParam would bring in that base a second time.
class HttpErrors : public HttpFront, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(HttpErrors, AreJsonBodiesWithADetail) {
    // Small limits let short bodies exceed them: four rows against 3, the eleven bytes of
    // "abcdefghijk" against 10, and a 5000-byte text against a body of 4096.
    options.limits.rowsPerBlock = 3;
    options.limits.textLength = 10;
    options.limits.bodyBytes = 4096;
    start(options);
    const ErrorCase& row = GetParam();
    // Anything other than GET is sent as a POST, and the body of a GET case is ignored.
    auto result = std::string(row.method) == "GET" ? client->Get(row.path) : client->Post(row.path, row.body, json);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, row.status) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), json);
    zxprotocol::ErrorReply error = errorOf(result);
    EXPECT_FALSE(error.message.empty());
    EXPECT_NE(error.detail.find(row.detailPart), std::string::npos) << error.detail;
    // The connection carries the next request, and nothing of the refused
    // one was taken for a request of its own.
    auto next = client->Get("/v1/version");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    // Exactly the refused request and the one after it. A third would mean that bytes of the
    // refused body had been read as another request.
    EXPECT_EQ(server->requestCount(), 2);
}

const std::string emailPath = "/v1/services/email_check/run";
const std::vector<zxprotocol::Field> emailInput = {{"EMAIL", 0, 254}};

// A path or service that does not exist gives 404, and so does a known path with the wrong method.
// A body that cannot be read as a block gives 400, a readable block without a needed input 422,
// and one over a limit 413. BodyTooLarge also breaks the text limit of 10 bytes, yet its detail
// must name the 4096, so the size of the body has to be checked before its content.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpErrors,
    ::testing::Values(
        ErrorCase{"UnknownPath", "GET", "/v2/nothing", "", 404, "no endpoint GET /v2/nothing"},
        ErrorCase{"WrongMethod", "POST", "/v1/version", "{}", 404, "no endpoint POST /v1/version"},
        ErrorCase{"UnknownServiceDescribed", "GET", "/v1/services/nosuch", "", 404, "no service is called nosuch"},
        ErrorCase{"MisspeltServiceDescribed", "GET", "/v1/services/emial_check", "", 404,
                  "no service is called emial_check; did you mean email_check?"},
        ErrorCase{"ListingWithATrailingSlash", "GET", "/v1/services/", "", 404, "no endpoint GET /v1/services/"},
        ErrorCase{"ListingPosted", "POST", "/v1/services", "{}", 404, "no endpoint POST /v1/services"},
        ErrorCase{"UnknownServiceRun", "POST", "/v1/services/nosuch/run", runBody(emailInput, {{"a@b.cd"}}), 404,
                  "no service is called nosuch"},
        ErrorCase{"NotJson", "POST", emailPath, "{\"inputs\":[", 400, "not JSON"},
        ErrorCase{"RowOfWrongWidth", "POST", emailPath, R"({"inputs":[{"name":"EMAIL","type":0,"length":9}],"rows":[["a","b"]]})",
                  400, "row 0"},
        ErrorCase{"BadMacroValue", "POST", "/v1/services/name_standardize/run",
                  runBody({{"NAME", 0, 100}}, {{"ann"}}, {{"CASE", "title"}}), 400, "CASE"},
        ErrorCase{"MissingInput", "POST", emailPath, runBody({{"MAIL", 0, 254}}, {{"a@b.cd"}}), 422, "EMAIL"},
        ErrorCase{"TooManyRows", "POST", emailPath, runBody(emailInput, {{"a"}, {"b"}, {"c"}, {"d"}}), 413,
                  "limit of 3 rows per block"},
        ErrorCase{"TextTooLong", "POST", emailPath, runBody(emailInput, {{"a"}, {"abcdefghijk"}}), 413,
                  "limit of 10 bytes per text"},
        ErrorCase{"BodyTooLarge", "POST", emailPath, runBody(emailInput, {{std::string(5000, 'a')}}), 413,
                  "limit of 4096 bytes"}));

TEST_F(HttpFront, GzipBodiesBothWays) {
    start(options);
    // The first header describes the body being sent, which is compressed by hand below; the
    // second asks for a compressed reply. They are independent of each other.
    httplib::Headers headers = {{"Content-Encoding", "gzip"}, {"Accept-Encoding", "gzip"}};
    // Keeps httplib from unpacking the reply itself, so that the test sees the bytes as they were
    // sent and unpacks them on its own.
    client->set_decompress(false);
    auto result = client->Post("/v1/services/echo/run", headers, zxprotocol::gzipCompress(echoBody), json);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Encoding"), "gzip");
    std::string body, reason;
    // The second argument caps the unpacked size at 1 << 20, that is 1,048,576 bytes, far more
    // than this one-row reply needs.
    ASSERT_TRUE(zxprotocol::gzipDecompress(result->body, 1 << 20, body, reason)) << reason;
    zxprotocol::RunReply reply;
    ASSERT_TRUE(zxprotocol::decodeJson(body, reply, reason)) << reason;
    EXPECT_EQ(zxtest::replyRows(reply), (std::vector<Row>{{"a", "b", "1.5", "2", "true", "2024-03-05T00:00:00"}}));
}

TEST_F(HttpFront, PlainReplyWithoutAcceptEncoding) {
    start(options);
    client->set_decompress(false);
    // Names identity outright instead of leaving the header to the client library's default, which
    // may offer compression.
    auto result = client->Post("/v1/services/echo/run", httplib::Headers{{"Accept-Encoding", "identity"}}, echoBody, json);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_FALSE(result->has_header("Content-Encoding"));
    // A JSON object begins with a brace, while gzip data begins with the byte 0x1f, so the first
    // byte tells the two apart.
    EXPECT_EQ(result->body.front(), '{');
}

TEST_F(HttpFront, DamagedOrTruncatedGzipBodyIsRefused) {
    start(options);
    // A good compressed body is the common starting point: one copy gets a wrong first byte, and
    // another request sends just its first half.
    std::string compressed = zxprotocol::gzipCompress(echoBody);
    std::string damaged = compressed;
    damaged[0] = 'x';  // no gzip header
    auto result = client->Post("/v1/services/echo/run", httplib::Headers{{"Content-Encoding", "gzip"}}, damaged, json);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_NE(errorOf(result).detail.find("gzip body is damaged or truncated"), std::string::npos);
    // httplib hands on what a cut stream gave: the body then is not a whole run request.
    auto truncated = client->Post("/v1/services/echo/run", httplib::Headers{{"Content-Encoding", "gzip"}},
                                  compressed.substr(0, compressed.size() / 2), json);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->status, 400);
    // The body is plain here, because the encoding named in the header is enough for the refusal.
    // An unsupported encoding gives 415, unlike the 400 for a broken gzip body.
    auto compress = client->Post("/v1/services/echo/run", httplib::Headers{{"Content-Encoding", "compress"}},
                                 echoBody, json);
    ASSERT_TRUE(compress);
    EXPECT_EQ(compress->status, 415);
    EXPECT_NE(errorOf(compress).detail.find("compress"), std::string::npos);
}

TEST_F(HttpFront, DecompressionStopsAtTheBodyLimit) {
    // Set before start, and read again below through the fixture's own copy. 64 * 1024 is the
    // 65536 that the detail must name.
    options.limits.bodyBytes = 64 * 1024;
    start(options);
    // 8 MiB of blanks inside a valid run request shrink to some 8 KiB.
    std::string body = runBody({{"EMAIL", 0, 254}}, {{std::string(8 << 20, ' ')}});
    std::string bomb = zxprotocol::gzipCompress(body);
    // Makes sure that the bytes on the wire are within the limit, so the 413 can only come from
    // the unpacked size.
    ASSERT_LT(bomb.size(), options.limits.bodyBytes);
    auto result = client->Post(emailPath, httplib::Headers{{"Content-Encoding", "gzip"}}, bomb, json);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    EXPECT_NE(errorOf(result).detail.find("65536 bytes"), std::string::npos);
    // A new client opens its own connection. The check then holds whether or not the refused
    // connection was kept open, and shows that the server as a whole still answers.
    auto next = httplib::Client("127.0.0.1", server->httpPort()).Get("/v1/version");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(HttpFront, RecordsEveryBlockIdInOrder) {
    start(options);
    // The replies are not looked at, since only the recorded ids matter here. Post returns after
    // its exchange is over, so the three requests cannot overtake one another.
    client->Post(emailPath, httplib::Headers{{"Block-Id", "block-1"}}, runBody(emailInput, {{"a"}}), json);
    client->Post(emailPath, httplib::Headers{{"Block-Id", "block-2"}}, runBody(emailInput, {{"b"}}), json);
    client->Post(emailPath, runBody(emailInput, {{"c"}}), json);
    // A run without the header is recorded as an empty id, so the list has one entry for each run
    // and keeps its positions.
    EXPECT_EQ(server->blockIds(), (std::vector<std::string>{"block-1", "block-2", ""}));
}

TEST_F(HttpFront, InjectedFailuresCarryRetryAfterThenTheRunsSucceed) {
    start(options);
    // The next two runs fail with 503 and a Retry-After of 7; the third one is served normally.
    server->failNextRuns(2, 503, 7);
    // The same id goes with all three attempts, as when a client repeats one block.
    httplib::Headers headers = {{"Block-Id", "same"}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = client->Post(emailPath, headers, runBody(emailInput, {{"a@b.cd"}}), json);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, 503);
        EXPECT_EQ(failed->get_header_value("Retry-After"), "7");
        EXPECT_FALSE(errorOf(failed).message.empty());
    }
    auto succeeded = client->Post(emailPath, headers, runBody(emailInput, {{"a@b.cd"}}), json);
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(succeeded->status, 200);
    // Failed attempts are recorded too, which gives three entries and not one.
    EXPECT_EQ(server->blockIds(), (std::vector<std::string>(3, "same")));

    // Without a third argument the failure carries no Retry-After header at all, rather than one
    // with a zero.
    server->failNextRuns(1, 500);
    auto plain = client->Post(emailPath, runBody(emailInput, {{"a@b.cd"}}), json);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 500);
    EXPECT_FALSE(plain->has_header("Retry-After"));
}

TEST_F(HttpFront, CountsRequestsOfEveryKindAndLogsEach) {
    start(options);
    // A described service and an unknown path count just as a run does, which makes four requests.
    // The checks below pick log lines by this order.
    client->Get("/v1/version");
    client->Get("/v1/services/echo");
    client->Get("/nowhere");
    client->Post("/v1/services/echo/run", echoBody, json);
    EXPECT_EQ(server->requestCount(), 4);
    // Waits for the lines rather than reading the log at once. The assertion after it guards the
    // indexes 0 to 3.
    auto lines = log.waitFor(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("form=http request=\"GET /v1/version\" status=200 rows=0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("request=\"GET /nowhere\" status=404"), std::string::npos) << lines[2];
    // The row count is that of the posted block, one for echoBody, whereas requests that run
    // nothing log rows=0.
    EXPECT_NE(lines[3].find("request=\"POST /v1/services/echo/run\" status=200 rows=1"), std::string::npos)
        << lines[3];
    // The client's port changes from run to run, so only the address and the colon are compared.
    EXPECT_NE(lines[3].find("peer=127.0.0.1:"), std::string::npos) << lines[3];
    // A dash stands where a request gave no user.
    EXPECT_NE(lines[3].find("user=-"), std::string::npos) << lines[3];
}

TEST_F(HttpFront, StopIsPromptWithIdleConnectionsOpen) {
    options.keepAliveSeconds = 120;
    start(options);
    // Holding the clients in a vector keeps their connections open while the server is being
    // stopped.
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int index = 0; index < 3; ++index) {
        idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", server->httpPort()));
        idle.back()->set_keep_alive(true);
        // A client connects with its first request, so one exchange is needed before there is an
        // idle connection.
        ASSERT_TRUE(idle.back()->Get("/v1/version"));
    }
    // Read before the stop, because the server reports -1 afterwards and the last check needs the
    // old number.
    int port = server->httpPort();
    // Runs the stop on another thread so the wait can be bounded. If the bound is missed, the
    // future's destructor still waits for stop to return, so the thread never outlives the server
    // it uses.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    // Far below the keep-alive time the idle connections would hold it for.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(server->httpPort(), -1);
    // Nothing may listen on the old port any more, so the request gets no reply.
    EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/v1/version"));
}

TEST_F(HttpFront, StartsAgainAfterAStop) {
    start(options);
    server->stop();
    std::string reason;
    ASSERT_TRUE(server->start(reason)) << reason;
    // Asks for the port again and uses a new client, because the fixture's client keeps the port
    // of the first start.
    auto result = httplib::Client("127.0.0.1", server->httpPort()).Get("/v1/version");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// ---- Users ----

class HttpUsers : public HttpFront {
protected:
    // Starts the server at once, unlike the base fixture, so tests built on this one must not call
    // start themselves. The users file has to be written and named before that.
    void SetUp() override {
        HttpFront::SetUp();
        options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple pie"}, {"bob", "berry"}});
        start(options);
    }
    zxtest::ScratchDirectory directory;
};

// Holds bare pointers, so the header texts have to outlive the cases; that is why they are strings
// at namespace level below.
struct CredentialCase {
    const char* name;
    const char* authorization;  // null: none
    int status;
    const char* detailPart;
};

class HttpCredentials : public HttpUsers, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(HttpCredentials, AreCheckedOnEveryRequest) {
    const CredentialCase& row = GetParam();
    httplib::Headers headers;
    // A null authorization sends no header at all, which is a different case from an empty one.
    if (row.authorization != nullptr) headers.emplace("Authorization", row.authorization);
    for (const char* path : {"/v1/version", "/v1/services", "/v1/services/echo"}) {
        auto result = client->Get(path, headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, row.status) << path;
        // Only refusals carry the challenge header and an error body; the accepted cases leave
        // detailPart empty and unread.
        if (row.status == 401) {
            EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"zxsrvd\"");
            EXPECT_NE(errorOf(result).detail.find(row.detailPart), std::string::npos) << result->body;
        }
    }
    // Runs are checked separately because they are posts with a body, which must be refused just
    // as the reads are.
    auto run = client->Post("/v1/services/echo/run", headers, echoBody, json);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, row.status);
}

// Builds a header value from "user:password". Passing "ann" without a colon gives valid Base64
// that still cannot be split into a user and a password.
std::string basic(const std::string& credentials) { return "Basic " + zxprotocol::base64Encode(credentials); }
const std::string annRight = basic("ann:apple pie");
const std::string annWrong = basic("ann:apple");
const std::string carol = basic("carol:apple pie");
const std::string noColon = basic("ann");
// Drops the six characters of "Basic " and puts the scheme back in mixed case, leaving the encoded
// part unchanged.
const std::string annMixedCase = "bAsIc " + annRight.substr(6);

// A wrong password and an unknown user expect the same word, "refused". Headers that cannot be
// read as Basic credentials expect a detail that names the form wanted.
INSTANTIATE_TEST_SUITE_P(
    Headers, HttpCredentials,
    ::testing::Values(CredentialCase{"Right", annRight.c_str(), 200, ""},
                      CredentialCase{"SchemeInAnyCase", annMixedCase.c_str(), 200, ""},
                      CredentialCase{"None", nullptr, 401, "needs credentials"},
                      CredentialCase{"WrongPassword", annWrong.c_str(), 401, "refused"},
                      CredentialCase{"UnknownUser", carol.c_str(), 401, "refused"},
                      CredentialCase{"NoColon", noColon.c_str(), 401, "Basic credentials"},
                      CredentialCase{"NotBase64", "Basic ***", 401, "Basic credentials"},
                      CredentialCase{"OtherScheme", "Bearer abc", 401, "Basic credentials"}));

TEST_F(HttpUsers, RefusedRunLeavesTheConnectionUsable) {
    client->set_basic_auth("ann", "wrong");
    auto refused = client->Post("/v1/services/echo/run", echoBody, json);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // The credentials apply to the requests that follow on the same client, so the accepted run
    // comes right after the refused one.
    client->set_basic_auth("ann", "apple pie");
    auto accepted = client->Post("/v1/services/echo/run", echoBody, json);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
}

TEST_F(HttpUsers, TheLogNamesTheUserButNeverTheCredentials) {
    client->set_basic_auth("ann", "apple pie");
    ASSERT_TRUE(client->Get("/v1/version"));
    client->set_basic_auth("bob", "not berry");
    // Only asserts that a reply came; the 401 itself is checked in the log line below.
    ASSERT_TRUE(client->Get("/v1/version"));
    auto lines = log.waitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("status=200"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("user=ann"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("status=401"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("user=bob"), std::string::npos) << lines[1];
    for (const std::string& line : lines) {
        // "apple" is part of Ann's password, and "berry" is in both Bob's real password and the
        // wrong one he sends. The encoded credentials are looked for too, since they can be turned
        // back into the password.
        for (const std::string& secret : {std::string("apple"), std::string("berry"), annRight.substr(6),
                                          std::string("Authorization"), std::string("Basic")}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
        }
    }
}

// ---- Start ----

TEST(HttpStart, RefusesWhatItCannotServe) {
    zxtest::AccessLines log;
    zxtest::ScratchDirectory directory;
    // Tries to start a server with the given options, expects a refusal with no HTTP port left
    // open, and returns the reason. The server is local, so it is gone before the next attempt.
    auto refusal = [&](zxserver::ServerOptions options) {
        zxserver::ReferenceServer server(std::move(options));
        std::string reason;
        EXPECT_FALSE(server.start(reason));
        EXPECT_EQ(server.httpPort(), -1);
        return reason;
    };
    // Each attempt copies these options and changes one thing, so the reason can be traced to that
    // change.
    zxserver::ServerOptions options = zxtest::freePortOptions(log);

    zxserver::ServerOptions anyAddress = options;
    anyAddress.listenAddress = "0.0.0.0";
    EXPECT_NE(refusal(anyAddress).find("loopback"), std::string::npos);

    zxserver::ServerOptions missingUsers = options;
    missingUsers.usersFile = directory.file("absent");
    EXPECT_NE(refusal(missingUsers).find("does not exist"), std::string::npos);

    zxserver::ServerOptions httpsWithoutFiles = options;
    // Port 0 asks for HTTPS on a free port, while the certificate and key are left unset.
    httpsWithoutFiles.httpsPort = 0;
    EXPECT_NE(refusal(httpsWithoutFiles).find("certificate"), std::string::npos);

    // Holds its port until the end of the test, so the second server is certain to find it taken.
    auto running = zxtest::startServer(options);
    zxserver::ServerOptions portTaken = options;
    portTaken.httpPort = running->httpPort();
    EXPECT_NE(refusal(portTaken).find(std::to_string(running->httpPort())), std::string::npos);
}

}  // namespace
