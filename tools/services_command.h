// zxrun services: the names of the server's services, one per line on
// standard output, from GET /v1/services (tools/catalog_client.h). Without
// --server, the reference services are started in process and listed.
#ifndef ZXRUN_SERVICES_COMMAND_H
#define ZXRUN_SERVICES_COMMAND_H

#include <ostream>

#include "tools/command_line.h"

namespace zxrun {

// The defaults where the flags leave a setting unset: the module's own.
constexpr int32_t defaultCatalogPort = 21036;
constexpr int32_t defaultCatalogTimeout = 10;

// Exit status, as docs/zxrun.md lists them: 0; 2 for an input error (a
// password that cannot be read, --port with no server); 12 when the server
// cannot be reached, refuses the credentials or sends no listing (or the
// reference services cannot start); 1 when zxrun itself fails. Errors go to
// errors as "zxrun: error: ...".
int runServicesCommand(const CommandLine& line, std::ostream& out, std::ostream& errors);

}  // namespace zxrun

#endif
