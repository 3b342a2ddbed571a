/*
 * Makes keys and certificates by running openssl through the shell in a fresh temporary directory.
 * The CA comes first because the server, wrong-host and expired certificates are signed with its
 * key; the self-signed one needs nothing from it. Each step returns false with a reason that
 * carries openssl's output, and the first failure ends the whole set. The object owns the
 * directory and removes it when destroyed.
 */
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zxtest {

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeWhole(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Runs one openssl command in the directory, its output kept in openssl.log.
bool openssl(const std::string& directory, const std::string& arguments, std::string& reason) {
    std::string log = directory + "/openssl.log";
    // The directory stands in single quotes, so it must not contain one itself; the arguments go
    // to the shell as written and bring their own quoting. Each command overwrites the log, so a
    // reason quotes the output of the failing command alone.
    std::string command = "cd '" + directory + "' && openssl " + arguments + " >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    if (status == 0) return true;
    // std::system returns a wait status, not the exit code: exit code 1 arrives as 256 on Linux,
    // and WEXITSTATUS turns it back into 1.
    reason = "openssl " + arguments + " failed (status " + std::to_string(WEXITSTATUS(status)) + "): " + readWhole(log);
    return false;
}

// With -nodes the key is written unencrypted, so neither openssl nor a server loading it asks for
// a passphrase.
constexpr const char* newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

bool makeCa(const std::string& directory, std::string& reason) {
    // The CA flag and keyCertSign are what let a verifier accept this certificate as an issuer of
    // others.
    return openssl(directory,
                   std::string("req -x509 ") + newKey +
                       " -keyout ca.key -out ca.pem -days 30 -subj '/CN=zxsrv test CA'"
                       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
                   reason);
}

// Writes name.key and name.pem in two steps, a request and its signing by the CA. The alternative
// names use openssl's form, such as DNS:localhost,IP:127.0.0.1.
bool makeSigned(const std::string& directory, const std::string& name, const std::string& commonName,
                const std::string& alternativeNames, std::string& reason) {
    // The extensions are given at signing time through this file, as the request carries none of
    // these.
    writeWhole(directory + "/" + name + ".ext",
               "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectKeyIdentifier=hash\n"
               "authorityKeyIdentifier=keyid,issuer\n"
               "subjectAltName=" + alternativeNames + "\n");
    // The && skips the signing when the request failed, which also keeps the first reason from
    // being overwritten.
    return openssl(directory,
                   std::string("req -new ") + newKey + " -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" +
                       commonName + "'",
                   reason) &&
           openssl(directory,
                   "x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out " + name +
                       ".pem -extfile " + name + ".ext",
                   reason);
}

// Signed by the CA for the right names, valid only in January 2020: openssl
// ca takes fixed dates, which x509 -req cannot.
bool makeExpired(const std::string& directory, std::string& reason) {
    writeWhole(directory + "/expired.ext", "basicConstraints=CA:FALSE\n"
                                           "extendedKeyUsage=serverAuth\n"
                                           "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // The paths are relative because openssl() changes into the directory first. The policy asks
    // for a common name and nothing else, which matches the request's subject.
    writeWhole(directory + "/expired.cnf", "[ca]\n"
                                           "default_ca = test\n"
                                           "[test]\n"
                                           "database = expired.index\n"
                                           "new_certs_dir = .\n"
                                           "serial = expired.serial\n"
                                           "default_md = sha256\n"
                                           "policy = anything\n"
                                           "[anything]\n"
                                           "commonName = supplied\n");
    // openssl ca keeps a record of what it issued and expects both files to exist: an empty index
    // and the next serial number in hexadecimal.
    writeWhole(directory + "/expired.index", "");
    writeWhole(directory + "/expired.serial", "1000\n");
    // Without -batch the ca command would stop and ask for confirmation.
    return openssl(directory,
                   std::string("req -new ") + newKey + " -keyout expired.key -out expired.csr -subj '/CN=localhost'",
                   reason) &&
           openssl(directory,
                   "ca -batch -notext -config expired.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem"
                   " -startdate 20200101000000Z -enddate 20200201000000Z -extfile expired.ext",
                   reason);
}

bool makeSelfSigned(const std::string& directory, std::string& reason) {
    return openssl(directory,
                   std::string("req -x509 ") + newKey +
                       " -keyout self-signed.key -out self-signed.pem -days 30 -subj '/CN=localhost'"
                       " -addext subjectAltName=DNS:localhost,IP:127.0.0.1",
                   reason);
}

}  // namespace

std::unique_ptr<TestCertificates> TestCertificates::make(std::string& reason) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zxsrv-certificates-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable buffer; afterwards pattern
    // holds the real directory name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        reason = "cannot make a temporary directory";
        return nullptr;
    }
    // Created before any file is made, so that an early return below destroys it and removes a
    // half-filled directory. The constructor is private, which rules out make_unique.
    std::unique_ptr<TestCertificates> certificates(new TestCertificates(pattern));
    const std::string& directory = certificates->directory_;
    if (!makeCa(directory, reason) ||
        !makeSigned(directory, "server", "localhost", "DNS:localhost,IP:127.0.0.1", reason) ||
        !makeSigned(directory, "wrong-host", wrongHostName, std::string("DNS:") + wrongHostName, reason) ||
        !makeExpired(directory, reason) || !makeSelfSigned(directory, reason)) {
        return nullptr;
    }
    return certificates;
}

// The set is made once, and a failed attempt is not repeated: each later call reports the same
// reason again. ADD_FAILURE does not stop the test, so a usable reference must still be returned.
const TestCertificates& TestCertificates::shared() {
    static std::string reason;
    static std::unique_ptr<TestCertificates> certificates = make(reason);
    if (!certificates) {
        ADD_FAILURE() << "no test certificates: " << reason;
        // Its paths lead nowhere, and since they do not start with the temporary directory, the
        // destructor deletes nothing.
        static TestCertificates none("/nonexistent");
        return none;
    }
    return *certificates;
}

TestCertificates::~TestCertificates() {
    // rfind with position 0 matches at the start alone, so this asks whether the path begins with
    // the temporary directory. Anything else is left on disk.
    if (directory_.rfind(std::filesystem::temp_directory_path().string(), 0) != 0) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which would end the
    // program inside a destructor.
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace zxtest
