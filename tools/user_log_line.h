// The host's log lines as zxrun shows them to its user. Most are shown as
// the host writes them; a connector's error (message 113) is shown without
// the prefix that tells the host's log which of the module's connections
// failed ("LVC" run, "BXG" information), which means nothing to a user, and
// with its message and detail joined as one sentence.
#ifndef ZXRUN_USER_LOG_LINE_H
#define ZXRUN_USER_LOG_LINE_H

#include <string>

#include "host/message_log.h"

namespace zxrun {

std::string userLogLine(const zxhost::LogEntry& entry);

}  // namespace zxrun

#endif
