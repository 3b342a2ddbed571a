// Certificates for TLS tests, made with the openssl command in a temporary
// directory: a CA, a server certificate signed by it for "localhost" and
// 127.0.0.1, one signed by it for a host name that is not this one, one
// signed by it for the right names that expired long ago, and a self-signed
// one for the right names that no CA vouches for. The keys are P-256 (quick
// to make); every file is PEM.
#ifndef ZXTEST_TEST_CERTIFICATES_H
#define ZXTEST_TEST_CERTIFICATES_H

#include <memory>
#include <string>

namespace zxtest {

class TestCertificates {
public:
    // Makes a fresh set; null with a reason (openssl's own output included)
    // when the openssl command fails.
    static std::unique_ptr<TestCertificates> make(std::string& reason);
    // One set per test process, made on first use and removed at exit;
    // a failure to make it fails the calling test with the reason.
    static const TestCertificates& shared();

    ~TestCertificates();  // removes the directory
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& directory() const noexcept { return directory_; }
    std::string caCertificate() const { return directory_ + "/ca.pem"; }
    std::string serverCertificate() const { return directory_ + "/server.pem"; }  // localhost, 127.0.0.1
    std::string serverKey() const { return directory_ + "/server.key"; }
    std::string wrongHostCertificate() const { return directory_ + "/wrong-host.pem"; }  // wrong-host.invalid
    std::string wrongHostKey() const { return directory_ + "/wrong-host.key"; }
    static constexpr const char* wrongHostName = "wrong-host.invalid";
    std::string expiredCertificate() const { return directory_ + "/expired.pem"; }  // localhost, 127.0.0.1; 2020
    std::string expiredKey() const { return directory_ + "/expired.key"; }
    std::string selfSignedCertificate() const { return directory_ + "/self-signed.pem"; }  // localhost, 127.0.0.1
    std::string selfSignedKey() const { return directory_ + "/self-signed.key"; }

private:
    explicit TestCertificates(std::string directory) : directory_(std::move(directory)) {}

    std::string directory_;
};

}  // namespace zxtest

#endif
