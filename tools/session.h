// One zxrun command from start to end: the stand-in host, the input tables
// from CSV, the module loaded and entered as a host runtime does, the
// embedded reference server when no server is named, the procedure call,
// the output CSV, and the exit status.
#ifndef ZXRUN_SESSION_H
#define ZXRUN_SESSION_H

#include "tools/command_line.h"

namespace zxrun {

// Exit status: 0, or 12, 16, 20 for the return codes 1012, 1016, 1020; 2 for
// an input error; 1 when zxrun itself fails or the procedure writes no
// known return code.
int runCommand(const CommandLine& line);

}  // namespace zxrun

#endif
