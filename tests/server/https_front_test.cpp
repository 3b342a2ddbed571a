// The HTTPS form: certificates made at test time, checked by cpp-httplib's client.
#include <httplib.h>

#include <gtest/gtest.h>

#include "tests/server/server_fixture.h"
#include "tests/support/test_certificates.h"

namespace {

// Tests choose a certificate and call start before they ask for a client. A test that wants users
// sets usersFile before start, because the options are filled there.
class HttpsFront : public ::testing::Test {
protected:
    void start(const std::string& certificate, const std::string& key) {
        options = zxtest::freePortOptions(log);
        // HTTP and wireline get no port, so a reply can only have come through HTTPS; port 0 below
        // asks for a free one.
        options.httpPort = -1;
        options.wirelinePort = -1;
        options.httpsPort = 0;
        options.certificateFile = certificate;
        options.keyFile = key;
        if (!usersFile.empty()) options.usersFile = usersFile;
        server = zxtest::startServer(options);
    }
    // Needs a running server, whose port it reads. With trustTheCa false the test CA is not made
    // known, but checking stays on, so the certificate has to be rejected rather than ignored.
    std::unique_ptr<httplib::SSLClient> client(const char* host, bool trustTheCa = true) {
        auto made = std::make_unique<httplib::SSLClient>(host, server->httpsPort());
        if (trustTheCa) made->set_ca_cert_path(certificates.caCertificate().c_str());
        made->enable_server_certificate_verification(true);
        made->set_connection_timeout(5, 0);
        return made;
    }

    // The certificates come from one shared set, which the tests only read.
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    zxtest::AccessLines log;
    zxserver::ServerOptions options;
    std::string usersFile;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

TEST_F(HttpsFront, ServesAClientThatTrustsTheCa) {
    start(certificates.serverCertificate(), certificates.serverKey());
    // The certificate is checked against the host the client was given, so it must be valid for
    // the name as well as for the IP address.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto result = client(host)->Get("/v1/version");
        ASSERT_TRUE(result) << host << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, R"({"major":9,"minor":1})");
    }
    auto lines = log.waitFor(2);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("form=https"), std::string::npos) << lines[0];
}

TEST_F(HttpsFront, IsRefusedByAClientThatDoesNotTrustTheCa) {
    start(certificates.serverCertificate(), certificates.serverKey());
    auto result = client("localhost", false)->Get("/v1/version");
    ASSERT_FALSE(result);
    // The exact error matters: a server that was not reachable would also give no reply, but for
    // another reason.
    EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
}

TEST_F(HttpsFront, CertificateForAnotherHostIsRefusedByTheClient) {
    start(certificates.wrongHostCertificate(), certificates.wrongHostKey());
    // This client trusts the CA, which leaves the host name as the reason for the refusal.
    auto result = client("localhost")->Get("/v1/version");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
}

TEST_F(HttpsFront, TakesBasicCredentialsOverTls) {
    zxtest::ScratchDirectory directory;
    // Must come before start, which passes the file on only if the name is not empty.
    usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple pie"}});
    start(certificates.serverCertificate(), certificates.serverKey());
    auto secure = client("localhost");
    for (const char* path : {"/v1/services", "/v1/services/echo"}) {
        secure->set_basic_auth("ann", "apple pie");
        auto accepted = secure->Get(path);
        ASSERT_TRUE(accepted) << httplib::to_string(accepted.error());
        EXPECT_EQ(accepted->status, 200) << path;
        // Changes the password on the same client, so an earlier accepted request must not let the
        // next one through.
        secure->set_basic_auth("ann", "apple");
        auto refused = secure->Get(path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << path;
    }
}

TEST_F(HttpsFront, StartFailsWithAFileThatIsNotACertificate) {
    zxtest::ScratchDirectory directory;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server reads it.
    std::ofstream(directory.file("junk.pem")) << "not a certificate\n";
    // Hides the fixture's options on purpose of this test: unlike start, it keeps the HTTP port,
    // which the last check needs.
    zxserver::ServerOptions options = zxtest::freePortOptions(log);
    options.httpsPort = 0;
    options.certificateFile = directory.file("junk.pem");
    // The key is a real one, so the certificate file is the only thing wrong.
    options.keyFile = certificates.serverKey();
    zxserver::ReferenceServer server(options);
    std::string reason;
    EXPECT_FALSE(server.start(reason));
    EXPECT_NE(reason.find("HTTPS"), std::string::npos) << reason;
    EXPECT_EQ(server.httpPort(), -1);  // the HTTP listener started first is stopped again
}

}  // namespace
