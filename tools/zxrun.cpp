// zxrun: a command-line host for the procedure module. See docs/zxrun.md.
#include <iostream>

#include "tools/command_line.h"
#include "tools/services_command.h"
#include "tools/session.h"

int main(int argc, char** argv) {
    zxrun::ParsedCommandLine parsed = zxrun::parseCommandLine(argc, argv, std::cout, std::cerr);
    if (!parsed.line) return parsed.exitStatus;
    if (parsed.line->listServices) return zxrun::runServicesCommand(*parsed.line, std::cout, std::cerr);
    return zxrun::runCommand(*parsed.line);
}
