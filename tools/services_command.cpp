/*
 * Fetches a server's service names and prints them one per line, turning each kind of failure into
 * an exit status. The command collects the whole list before it writes anything, so a failed fetch
 * leaves the output empty. Server settings come from the flags, or from a server started in this
 * process that lives just for the one request.
 */
#include "tools/services_command.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "protocol/escaped_text.h"
#include "server/reference_server.h"
#include "tools/catalog_client.h"
#include "tools/input_error.h"
#include "tools/secret_text.h"

namespace zxrun {

namespace {

constexpr int exitServiceFailed = 12;  // as for return code 1012
constexpr int exitInputError = 2;
constexpr int exitInternalError = 1;
constexpr char embeddedAddress[] = "127.0.0.1";

// The reference services on a loopback port the system picks, HTTP only.
std::unique_ptr<zxserver::ReferenceServer> startEmbeddedServer() {
    zxserver::ServerOptions options;
    options.listenAddress = embeddedAddress;
    options.httpPort = 0;
    options.wirelinePort = -1;
    options.httpsPort = -1;
    auto server = std::make_unique<zxserver::ReferenceServer>(options);
    std::string reason;
    if (!server->start(reason)) throw CatalogFailure("the reference services cannot start: " + reason);
    return server;
}

std::vector<std::string> listServices(const CommandLine& line) {
    const RequestFlags& flags = line.request;
    // Tested before the password is read or a server started; a port counts as given whatever its
    // number.
    if (!flags.server && flags.port) throw InputError("--port needs --server: the reference services pick their own");
    // Declared ahead of the password so that it is destroyed after it.
    std::optional<DumpingDisabled> noDumps;
    if (line.passwordVariable || line.passwordFile) noDumps.emplace();
    SecretText password = readPassword(line);

    CatalogServer server;
    server.timeoutSeconds = flags.timeout.value_or(defaultCatalogTimeout);
    server.user = flags.user;
    // Only a pointer is handed over: the password must outlive the fetch below.
    server.password = &password;
    const char* caFile = std::getenv("ZXSRV_CA_FILE");
    if (caFile != nullptr) server.extraCaFile = caFile;
    // Declared outside the branch, or the server would be destroyed before the fetch reaches it.
    std::unique_ptr<zxserver::ReferenceServer> embedded;
    if (flags.server) {
        server.url = *flags.server;
        server.port = flags.port.value_or(defaultCatalogPort);
    } else {
        embedded = startEmbeddedServer();
        server.url = std::string("http://") + embeddedAddress;
        // Port 0 was asked for, so the real number is known only once the server has started.
        server.port = embedded->httpPort();
    }
    return fetchServiceNames(server);
}

}  // namespace

int runServicesCommand(const CommandLine& line, std::ostream& out, std::ostream& errors) {
    try {
        for (const std::string& name : listServices(line)) out << zxprotocol::escapedText(name) << '\n';
        // A buffered write may fail only here, so the stream is tested after the flush: a full
        // disk gives 1, not 0.
        out.flush();
        return out ? 0 : exitInternalError;
    } catch (const CatalogFailure& failure) {
        errors << "zxrun: error: " << failure.what() << '\n';
        return exitServiceFailed;
    } catch (const InputError& error) {
        errors << "zxrun: error: " << zxprotocol::escapedText(error.what()) << '\n';
        return exitInputError;
    } catch (const std::exception& error) {
        errors << "zxrun: failed: " << zxprotocol::escapedText(error.what()) << '\n';
        return exitInternalError;
    }
}

}  // namespace zxrun
