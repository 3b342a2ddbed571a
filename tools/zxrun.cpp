// zxrun: a command-line host for the procedure module. See docs/zxrun.md.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/command_line.h"
#include "tools/services_command.h"
#include "tools/session.h"

int main(int argc, char** argv) {
    zxrun::ParsedCommandLine parsed = zxrun::parseCommandLine(argc, argv, std::cout, std::cerr);
    if (!parsed.line) return parsed.exitStatus;
    // The procedure opens its connections before it sets its time-out; the
    // connectors bound such an open by ZXSRVTIMEOUT, so that --timeout bounds
    // connecting too. Set here, before any thread starts.
    if (parsed.line->request.timeout && *parsed.line->request.timeout > 0) {
        setenv("ZXSRVTIMEOUT", std::to_string(*parsed.line->request.timeout).c_str(), 1);
    }
    if (parsed.line->listServices) return zxrun::runServicesCommand(*parsed.line, std::cout, std::cerr);
    return zxrun::runCommand(*parsed.line);
}
