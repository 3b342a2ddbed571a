// zxsrvd: the reference data-management server.
//
//   zxsrvd [--config FILE] [--listen ADDR] [--http-port N] [--wireline-port N]
//          [--https-port N --cert FILE --key FILE] [--server-version 9.1]
//          [--users FILE] [--max-body BYTES] [--max-rows N] [--max-text BYTES] [--quiet]
//          [--access-log-format text|json]
//          [limits on values, fields, depth, headers, hellos, connections,
//           time-outs, failed logins and the stop's grace: see --help,
//           docs/protocol.md and docs/operations.md]
//   zxsrvd passwd NAME [--users FILE]
//   zxsrvd --version
//
// Once listening it prints the bound ports on one line to standard output
// ("zxsrvd listening: http=21036 wireline=21037"), writes the settings in
// effect and the access log to standard error, reloads the users file and
// the certificate on SIGHUP, and stops on SIGTERM or SIGINT within the grace
// (server/zxsrvd_signals.h). "passwd" reads a password
// from standard input and stores NAME's verifier in the users file.
#include <CLI/CLI.hpp>

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "protocol/scram.h"
#include "server/reference_server.h"
#include "server/users.h"
#include "server/zxsrvd_config.h"
#include "server/zxsrvd_signals.h"

namespace {

// Relative, so it is looked up in the directory the command is run from. Only passwd falls back to
// it; a server started without --users keeps the empty or preset path in its options.
constexpr const char* defaultUsersFile = "zxsrvd.users";
constexpr int usageErrorStatus = 2;  // as zxrun's: 1 stays a server that cannot start

// The trailing %c catches leftovers: "9.1" converts two items and is accepted, "9.1x" or "9.1 "
// converts three and "9" only one, and both are refused. On failure version is left as it was.
bool readVersion(const std::string& text, zxprotocol::ServerVersion& version) {
    int major = 0, minor = 0;
    char end = 0;
    // The sign has to be tested apart from the count, because %d also reads negative numbers:
    // "-1.0" converts two items.
    if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &end) != 2 || major < 0 || minor < 0) return false;
    version = {major, minor};
    return true;
}

// The first line of standard input, without echo when it is a terminal.
bool readPassword(const std::string& name, std::string& password) {
    // Input from a pipe or a file gets neither the prompt nor the changes to the terminal, so the
    // command can be scripted.
    bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        // The prompt goes to standard error, which leaves standard output to the command's result.
        std::fprintf(stderr, "Password for %s: ", name.c_str());
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only the echo bit is cleared; the terminal goes on delivering whole edited lines, which
        // getline below relies on.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // A last line without a newline still counts as read. An empty line counts too, so the caller
    // has to test for an empty password itself.
    bool read = static_cast<bool>(std::getline(std::cin, password)) || !password.empty();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the password was not echoed, so the cursor is still on the prompt's
        // line.
        std::fprintf(stderr, "\n");
    }
    // Input with CRLF line ends leaves "abc\r" after getline; without this the carriage return
    // would become part of the password. A line of nothing but "\r" ends up empty here, after read
    // was set.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return read;
}

// Returns the process's exit status: 0 once the verifier is stored, 1 on any failure. The name is
// checked before the password is asked for, so nobody types one in vain.
int storePassword(const std::string& name, const std::string& usersFile) {
    std::string reason;
    if (!zxserver::validUserName(name, reason)) {
        std::fprintf(stderr, "zxsrvd passwd: %s\n", reason.c_str());
        return 1;
    }
    std::string password;
    // The order matters: password is filled by the call on the left before the right side looks at
    // it.
    if (!readPassword(name, password) || password.empty()) {
        std::fprintf(stderr, "zxsrvd passwd: no password on standard input\n");
        return 1;
    }
    zxprotocol::PasswordVerifier verifier = zxprotocol::makeVerifier(password);
    // The plain password is not needed once the verifier exists. OPENSSL_cleanse is used because a
    // compiler may drop an ordinary overwrite of memory that is not read again.
    OPENSSL_cleanse(password.data(), password.size());
    if (!zxserver::storeUser(usersFile, name, verifier, reason)) {
        std::fprintf(stderr, "zxsrvd passwd: %s\n", reason.c_str());
        return 1;
    }
    std::printf("zxsrvd passwd: the password verifier of %s is stored in %s\n", name.c_str(), usersFile.c_str());
    return 0;
}

// Call it after a successful start: the ports come from the server, not from the options, so that
// a port asked for as 0 shows as the one really bound. A listener with a negative port is left
// out.
std::string listeningLine(const zxserver::ReferenceServer& server) {
    std::string line = "zxsrvd listening:";
    if (server.httpPort() >= 0) line += " http=" + std::to_string(server.httpPort());
    if (server.wirelinePort() >= 0) line += " wireline=" + std::to_string(server.wirelinePort());
    if (server.httpsPort() >= 0) line += " https=" + std::to_string(server.httpsPort());
    if (server.metricsPort() >= 0) line += " metrics=" + std::to_string(server.metricsPort());
    return line;
}

// Each line goes out in a single stdio call, which locks the stream, so lines from different
// threads do not mix.
void logLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Signals are blocked before the server is built because new threads inherit the mask; a thread
// with them unblocked could take SIGTERM and end the process before sigwait sees it.
int serve(zxserver::ServerOptions options, bool quiet) {
    // Quiet silences the access log alone: the messages on reload and stop still go through
    // logLine below.
    if (!quiet) options.accessLog = logLine;
    // The signals are taken by zxsrvd::serveUntilStopped, not by the serving threads.
    zxsrvd::blockServerSignals();
    // Copied now because options is moved into the server on the next line.
    int graceSeconds = options.graceSeconds;
    zxserver::ReferenceServer server(std::move(options));
    std::string reason;
    if (!server.start(reason)) {
        std::fprintf(stderr, "zxsrvd: %s\n", reason.c_str());
        return 1;
    }
    std::printf("%s\n", listeningLine(server).c_str());
    // Standard output is fully buffered when it is a pipe, and the process now stays up: without
    // the flush a program waiting for the ports would not see them.
    std::fflush(stdout);
    // Blocks until a stop signal. It returns only when the stop finishes in time; otherwise the
    // process ends inside it, and the server's destructor does not run.
    return zxsrvd::serveUntilStopped(server, graceSeconds, logLine);
}

}  // namespace

// Declares every flag, parses the command line and the configuration file, then either stores a
// password or serves. The flags write straight into options, so it must stay in place until
// parsing is over.
int main(int argc, char** argv) {
    CLI::App app{"zxsrvd, the reference data-management server"};
    app.set_version_flag("--version", "zxsrvd " ZXSRV_VERSION, "print the version and exit");
    zxserver::ServerOptions options;
    std::string version = "9.1";
    bool quiet = false;
    // capture_default_str records the variable's value at the moment of the call, for --help and
    // the settings line, so a default has to be set before its flag is declared.
    app.add_option("--listen", options.listenAddress, "address to listen on (loopback unless there are users)")
        ->capture_default_str();
    app.add_option("--http-port", options.httpPort, "HTTP port (0: a free one, -1: none)")->capture_default_str();
    app.add_option("--wireline-port", options.wirelinePort, "wireline port (0: a free one, -1: none)")
        ->capture_default_str();
    auto* httpsPort =
        app.add_option("--https-port", options.httpsPort, "HTTPS port (0: a free one)")->capture_default_str();
    // The file's existence is checked while parsing, so a wrong path is a usage error (status 2)
    // rather than a failed start (status 1).
    auto* certificate = app.add_option("--cert", options.certificateFile, "the server's certificate (PEM)")
                            ->check(CLI::ExistingFile);
    auto* key = app.add_option("--key", options.keyFile, "the certificate's private key (PEM)")->check(CLI::ExistingFile);
    // Giving --https-port without both files is a parse error; the files without the port are
    // accepted.
    httpsPort->needs(certificate)->needs(key);
    // The check only validates, an empty string meaning accepted; the text is converted after
    // parsing.
    app.add_option("--server-version", version, "the version the server reports, MAJOR.MINOR")
        ->capture_default_str()
        ->check([](const std::string& text) {
            zxprotocol::ServerVersion parsed;
            return readVersion(text, parsed) ? std::string() : std::string("not MAJOR.MINOR: ") + text;
        });
    app.add_option("--users", options.usersFile, "users file: every request must authenticate");
    app.add_option("--max-body", options.limits.bodyBytes, "largest request body, in bytes")->capture_default_str();
    app.add_option("--max-rows", options.limits.rowsPerBlock, "most rows in one block")->capture_default_str();
    app.add_option("--max-text", options.limits.textLength, "longest value, in bytes")->capture_default_str();
    app.add_option("--max-values", options.limits.valuesPerBlock, "most values in one block (rows times inputs)")
        ->capture_default_str();
    app.add_option("--max-fields", options.limits.fieldsPerBlock, "most inputs in one block")->capture_default_str();
    app.add_option("--max-depth", options.limits.nestingDepth, "deepest nesting of arrays and objects in a body")
        ->capture_default_str();
    app.add_option("--max-header", options.limits.headerBytes, "largest HTTP request line and headers, in bytes")
        ->capture_default_str();
    app.add_option("--max-hello", options.limits.helloBytes, "largest wireline frame before authentication, in bytes")
        ->capture_default_str();
    // A reference, not a copy: the flags below must write into options itself.
    zxserver::ConnectionLimits& connections = options.connectionLimits;
    app.add_option("--max-connections", connections.connections, "connections served at once, per listener")
        ->capture_default_str();
    app.add_option("--max-connections-per-peer", connections.connectionsPerPeer,
                   "connections served at once for one peer address, per listener")
        ->capture_default_str();
    app.add_option("--header-timeout", connections.headerSeconds, "seconds a client has to send a request's headers")
        ->capture_default_str();
    app.add_option("--body-timeout", connections.bodySeconds, "seconds a client has to send a request's body")
        ->capture_default_str();
    app.add_option("--hello-timeout", connections.helloSeconds, "seconds a wireline client has to send its hello")
        ->capture_default_str();
    app.add_option("--frame-timeout", connections.frameSeconds, "seconds a wireline client has to send one frame")
        ->capture_default_str();
    zxserver::LoginLimits& logins = options.loginLimits;
    app.add_option("--login-failures", logins.failuresAllowed,
                   "failed logins of one user or peer before further attempts back off")
        ->capture_default_str();
    app.add_option("--login-backoff-ms", logins.backoffMilliseconds, "first back-off after failed logins, in ms")
        ->capture_default_str();
    app.add_option("--login-backoff-max", logins.longestBackoffSeconds, "longest back-off after failed logins, in s")
        ->capture_default_str();
    app.add_option("--login-forget", logins.forgetSeconds, "seconds after which failed logins are forgotten")
        ->capture_default_str();
    // Set ahead of the flag so that the captured default is 30.
    options.graceSeconds = 30;
    app.add_option("--grace-seconds", options.graceSeconds,
                   "at SIGTERM, seconds the requests under way have to finish before their connections close")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--metrics-port", options.metricsPort,
                   "port of GET /metrics, /healthz and /readyz without credentials (0: a free one, -1: none)")
        ->capture_default_str();
    app.add_option("--metrics-listen", options.metricsListenAddress, "loopback address of the metrics port")
        ->capture_default_str();
    app.add_flag("--quiet", quiet, "no access log");
    // IsMember lets only the two names through, so whatever is not "json" is "text". The default
    // string is for display and does not run the callback: without the flag, accessLogFormat keeps
    // its initial value.
    app.add_option_function<std::string>(
           "--access-log-format",
           [&options](const std::string& format) {
               options.accessLogFormat =
                   format == "json" ? zxserver::AccessLogFormat::json : zxserver::AccessLogFormat::text;
           },
           "the access log's lines: text (key=value) or json (one object per line)")
        ->check(CLI::IsMember({"text", "json"}))
        ->default_str("text");
    zxsrvd::addConfigFile(app);

    // The subcommand is optional; without it the program serves.
    auto* passwd = app.add_subcommand("passwd", "store a user's password verifier (the password is read from standard input)");
    std::string userName;
    // Kept apart from options.usersFile so that the two --users flags can be told apart. "--users
    // a passwd NAME --users b" writes b, without the second flag a, and with neither the default
    // file.
    std::string usersFile = defaultUsersFile;
    passwd->add_option("NAME", userName, "the user")->required();
    passwd->add_option("--users", usersFile, "the users file")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and the version end with 0; every usage error (a bad
        // configuration file too) with one status, not CLI11's own code for each kind.
        if (error.get_exit_code() == 0) return app.exit(error);
        // The parser may have failed at any point, so nothing set by the flags is used from here
        // on; the message is built from the app and the error.
        std::fprintf(stderr, "zxsrvd: %s\n", zxsrvd::parseErrorMessage(app, error).c_str());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return usageErrorStatus;
    }
    if (passwd->parsed()) {
        // "zxsrvd --config FILE passwd NAME" writes the users file the server reads.
        if (passwd->count("--users") == 0 && !options.usersFile.empty()) usersFile = options.usersFile;
        return storePassword(userName, usersFile);
    }
    // The result can be ignored: a given version has passed this same function as the flag's
    // check, and the default "9.1" parses.
    readVersion(version, options.version);
    // Written with --quiet too, and before the start, so that a server that fails to start has
    // still told its settings.
    logLine(zxsrvd::settingsLine(app));
    return serve(std::move(options), quiet);
}
