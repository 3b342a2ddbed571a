// The HTTPS certificate and key read again on SIGHUP: a pair that loads
// replaces the context for the handshakes to come (sessions already
// established keep theirs); one that does not leaves the old in place.
#ifndef ZXSERVER_TLS_RELOAD_H
#define ZXSERVER_TLS_RELOAD_H

#include <string>

#include "server/reloadable.h"
#include "server/tls_transport.h"

namespace zxserver {

// "subject CN=localhost, not after Dec 19 12:00:00 2027 GMT" for the
// context's certificate (the first of the chain).
std::string certificateSummary(const TlsContext& context);

// The line to log: "tls: certificate reloaded, subject ..., not after ..."
// or "tls: ... refused, the old certificate is kept: REASON".
std::string reloadTlsContext(Reloadable<TlsContext>& context, const std::string& certificateFile,
                             const std::string& keyFile);

}  // namespace zxserver

#endif
