// From zxrun's flags to the procedure's ServiceRequest.
//
// One flag per request field. A connection setting left unset comes from
// the module's exported routines, as a sibling module takes it:
//   server URL   --server (made a URL by allocFullHost), else
//                allocFullHost(getDefaultHost(...)) when the host option
//                ZXSRVHOST is set, else the embedded reference server
//   port         --port, else getDefaultPort() (the embedded server's own
//                port when that server is used)
//   time-out     --timeout, else getDefaultTimeout()
//   min version  --min-version, else getSupportedServerVersion(0)
// A password is never taken from the command line: it arrives read from a
// variable or a file.
#ifndef ZXRUN_REQUEST_BUILDER_H
#define ZXRUN_REQUEST_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>

#include "module/service_request.h"
#include "tools/secret_text.h"

namespace zxrun {

struct RequestFlags {
    bool listFields = false;               // the list command
    std::string service;                   // --service
    std::optional<std::string> server;     // --server
    std::optional<int32_t> port;           // --port
    int32_t blockSize = 1000;              // --block-size
    std::optional<int32_t> timeout;        // --timeout
    std::string user;                      // --user
    bool trimText = false;                 // --trim
    bool allowAbsentColumns = false;       // --allow-absent
    bool quiet = false;                    // --quiet (list)
    std::optional<std::string> macros;     // --macros
    std::optional<int32_t> minServerVersion;  // --min-version
};

// What the module's exported routines give; asked only for what the flags
// leave unset.
class ModuleDefaults {
public:
    virtual ~ModuleDefaults() = default;
    virtual bool hostOptionSet() const = 0;                            // ZXSRVHOST has a value
    virtual std::string defaultHostUrl() const = 0;                    // allocFullHost(getDefaultHost(...))
    virtual std::string fullHost(const std::string& host) const = 0;   // allocFullHost(host)
    virtual int32_t defaultPort() const = 0;                           // getDefaultPort()
    virtual int32_t defaultTimeout() const = 0;                        // getDefaultTimeout()
    virtual int32_t supportedServerVersion() const = 0;                // getSupportedServerVersion(0)
};

// The values behind one ServiceRequest; the request points into them.
struct RequestFields {
    std::string serviceName;
    std::string serverUrl;
    int32_t port = 0;
    int32_t blockSize = 0;
    int32_t timeout = 0;
    std::string userName;
    SecretText password;  // the one copy zxrun keeps; wiped when the run ends
    bool trimText = false;
    bool allowAbsentColumns = false;
    bool listFields = false;
    bool suppressListLog = false;
    std::optional<std::string> macroText;  // null in the request when absent
    int32_t minServerVersion = 0;
    // No server is named: the embedded reference server is to be started,
    // and useEmbeddedServer points the request at it.
    bool embeddedServer = false;

    void useEmbeddedServer(const std::string& url, int32_t embeddedPort);
    // The request, valid while these fields live unchanged.
    ServiceRequest request(HostTable* inputTable, HostTable* outputTable, int32_t* returnCode) const;
};

// InputError (tools/input_error.h) for flags that cannot be honoured together.
// The password is moved in, so that no other copy of it is left.
RequestFields buildRequest(const RequestFlags& flags, SecretText password, const ModuleDefaults& defaults);

// Exit status for a return code: 0, 12, 16, 20; 1 for any other code.
int exitStatusFor(int32_t returnCode);

}  // namespace zxrun

#endif
