// zxrun services: the catalog client against a server of the test's own
// that answers as told (odd and hostile replies, the credentials it is
// sent), and zxrun as a child process against the reference services, in
// process and with users, over HTTP and HTTPS.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/scram.h"
#include "server/reference_server.h"
#include "server/service_catalog.h"
#include "tests/server/server_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_certificates.h"
#include "tests/support/unused_port.h"
#include "tests/tools/temp_directory.h"
#include "tools/catalog_client.h"
#include "tools/services_command.h"

namespace zxtest {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string linesOf(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
}

// GET /v1/services answered with the reply the test sets; the
// Authorization header of the last request kept.
class ListingServer {
public:
    ListingServer() {
        server_.Get("/v1/services", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            authorization_ = request.get_header_value("Authorization");
            response.status = status_;
            response.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListingServer() {
        server_.stop();
        thread_.join();
    }

    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::string authorization() const {
        std::lock_guard lock(mutex_);
        return authorization_;
    }
    int port() const noexcept { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::string authorization_;
};

class CatalogClient : public ::testing::Test {
protected:
    zxrun::CatalogServer address() const {
        zxrun::CatalogServer address;
        address.url = "http://127.0.0.1";
        address.port = listing.port();
        address.timeoutSeconds = 30;
        return address;
    }

    ListingServer listing;
};

TEST_F(CatalogClient, ReadsTheNamesAndSendsBasicCredentialsOnlyWithAUser) {
    listing.answer(200, R"({"services":[{"name":"b","inputs":[]},{"name":"a"}]})");
    EXPECT_EQ(zxrun::fetchServiceNames(address()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(listing.authorization(), "");

    zxrun::SecretText password("pa55:word");
    zxrun::CatalogServer withUser = address();
    withUser.user = "ann";
    withUser.password = &password;
    withUser.url = "http://127.0.0.1/";  // a trailing slash is not doubled
    EXPECT_EQ(zxrun::fetchServiceNames(withUser), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(listing.authorization(), "Basic " + zxprotocol::base64Encode("ann:pa55:word"));
}

struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    const char* failurePart;
};

class CatalogReplies : public CatalogClient, public ::testing::WithParamInterface<ReplyCase> {};

// Every reply that is not a listing fails plainly, with the server's own
// texts escaped, and never throws anything but CatalogFailure.
TEST_P(CatalogReplies, ThatAreNoListingFailPlainly) {
    const ReplyCase& row = GetParam();
    listing.answer(row.status, row.body);
    try {
        zxrun::fetchServiceNames(address());
        ADD_FAILURE() << "no failure";
    } catch (const zxrun::CatalogFailure& failure) {
        std::string text = failure.what();
        EXPECT_TRUE(contains(text, row.failurePart)) << text;
        EXPECT_FALSE(contains(text, "\x1b")) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CatalogReplies,
    ::testing::Values(
        ReplyCase{"NotJson", 200, "<html>", "not JSON"},
        ReplyCase{"NoServicesArray", 200, R"({"services":{"name":"a"}})", "no \"services\" array"},
        ReplyCase{"AServiceWithoutAName", 200, R"({"services":[{"name":"a"},{"nom":"b"}]})", "has no name"},
        ReplyCase{"ANameThatIsNoText", 200, R"({"services":[{"name":7}]})", "has no name"},
        ReplyCase{"RefusedCredentials", 401,
                  R"({"error":{"message":"Unauthorized","detail":"the credentials were refused"}})",
                  "refused the listing: 401: Unauthorized: the credentials were refused"},
        ReplyCase{"AnOlderServerWithoutTheListing", 404, "not found", "refused the listing: 404"},
        ReplyCase{"AControlSequenceInTheDetail", 500,
                  "{\"error\":{\"message\":\"Service failed\",\"detail\":\"\\u001b[2Jgone\"}}", "\\x1b[2Jgone"},
        ReplyCase{"ABodyBeyondTheLimit", 200, std::string(17u << 20, ' '), "beyond"}));

TEST_F(CatalogClient, NamesFromTheServerAreShownEscaped) {
    listing.answer(200, "{\"services\":[{\"name\":\"ok\"},{\"name\":\"\\u001b[31mred\\nfake\"}]}");
    zxrun::CommandLine line;
    line.listServices = true;
    line.request.server = "http://127.0.0.1";
    line.request.port = listing.port();
    std::ostringstream out, errors;
    EXPECT_EQ(zxrun::runServicesCommand(line, out, errors), 0) << errors.str();
    EXPECT_EQ(out.str(), "ok\n\\x1b[31mred\\nfake\n");
    EXPECT_EQ(errors.str(), "");
}

// ---- zxrun as a child process ----

constexpr const char* user = "analyst";
const std::string password = "Zr4wServicesCanary";

TEST(ZxrunServices, ListsTheReferenceServicesInProcessWithoutAServer) {
    ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, {"services"});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.out, linesOf(zxserver::builtInCatalog().names()));
    EXPECT_EQ(outcome.errors, "");
}

enum class Form { http, https };

struct ServerCase {
    const char* name;
    Form form;
    bool serverUp;
    bool trustTheCa;
    const char* passwordGiven;  // in a file; null: no user and no password
    bool userInfoInUrl;         // --server carries "analyst:<password>@"
    int status;
    const char* part;  // of standard output when the status is 0, else of standard error
};

class ZxrunServicesWithUsers : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        const TestCertificates& certificates = TestCertificates::shared();
        zxserver::ServerOptions options = freePortOptions(accessLines);
        options.wirelinePort = -1;
        options.httpsPort = 0;
        options.certificateFile = certificates.serverCertificate();
        options.keyFile = certificates.serverKey();
        options.usersFile = writeUsersFile(directory, {{user, password}});
        server = startServer(options);
    }

    ScratchDirectory directory;
    AccessLines accessLines;
    std::unique_ptr<zxserver::ReferenceServer> server;
    TempDirectory files;
};

TEST_P(ZxrunServicesWithUsers, ListOrSayWhyNot) {
    const ServerCase& row = GetParam();
    bool https = row.form == Form::https;
    std::string url = std::string(https ? "https://" : "http://") +
                      (row.userInfoInUrl ? std::string(user) + ":" + password + "@" : "") + "localhost";
    int port = !row.serverUp ? unusedPort() : https ? server->httpsPort() : server->httpPort();
    std::vector<std::string> arguments = {"services", "--server", url, "--port", std::to_string(port)};
    if (row.passwordGiven != nullptr) {
        arguments.insert(arguments.end(), {"--user", user, "--password-file",
                                           files.write("password", std::string(row.passwordGiven) + "\n")});
    }
    std::map<std::string, std::string> environment = {
        {"ZXSRV_CA_FILE", row.trustTheCa ? TestCertificates::shared().caCertificate() : ""}};

    ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, arguments, environment);

    EXPECT_EQ(outcome.status, row.status) << outcome.errors;
    if (row.status == 0) {
        EXPECT_EQ(outcome.out, linesOf(zxserver::builtInCatalog().names()));
    } else {
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(contains(outcome.errors, row.part)) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "zxrun: error: ")) << outcome.errors;
    }
    EXPECT_FALSE(contains(outcome.out + outcome.errors, password)) << outcome.errors;
    EXPECT_FALSE(contains(outcome.out + outcome.errors, zxprotocol::base64Encode(std::string(user) + ":" + password)));
}

INSTANTIATE_TEST_SUITE_P(
    Logins, ZxrunServicesWithUsers,
    ::testing::Values(
        ServerCase{"HttpRightPassword", Form::http, true, false, password.c_str(), false, 0, ""},
        ServerCase{"HttpsRightPassword", Form::https, true, true, password.c_str(), false, 0, ""},
        ServerCase{"WrongPassword", Form::http, true, false, "not it", false, 12, "the credentials were refused"},
        ServerCase{"NoCredentials", Form::https, true, true, nullptr, false, 12, "this server needs credentials"},
        ServerCase{"CaNotTrusted", Form::https, true, false, password.c_str(), false, 12, "certificate"},
        ServerCase{"ServerDown", Form::http, false, false, password.c_str(), false, 12, "cannot reach the server"},
        ServerCase{"ServerDownPasswordInUrl", Form::http, false, false, nullptr, true, 12,
                   "http://analyst:***@localhost/v1/services"}));

TEST(ZxrunServices, InputErrorsEndWithStatus2) {
    struct InputCase {
        std::vector<std::string> arguments;
        const char* part;
    };
    const std::vector<InputCase> cases = {
        {{"services", "--server", "http://127.0.0.1", "--password-env", "ZXRUN_SERVICES_UNSET"},
         "ZXRUN_SERVICES_UNSET is not set"},
        {{"services", "--port", "4000"}, "--port needs --server"},
        {{"services", "--service", "echo"}, "--service"},
    };
    for (const InputCase& test : cases) {
        ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, test.arguments, {{"ZXRUN_SERVICES_UNSET", ""}});
        EXPECT_EQ(outcome.status, 2) << test.part << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.part)) << outcome.errors;
        EXPECT_EQ(outcome.out, "");
    }
}

}  // namespace
}  // namespace zxtest
