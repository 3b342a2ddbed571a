/*
 * Registers the kept-column options on a CLI11 command and binds them to the fields of a
 * KeepRequest, which CLI11 fills in when it parses, after this function has returned.
 */
#include "tools/keep_flags.h"

namespace zxrun {

void addKeepFlags(CLI::App& command, KeepRequest& request) {
    CLI::Option* keep = command
                            .add_option("--keep", request.names,
                                         "Copy these input columns (named as in the input) into every output row, "
                                         "first, in the order given: COL,COL,... (repeatable)")
                            ->delimiter(',')
                            ->type_name("COL,...");
    CLI::Option* all =
        command.add_flag("--keep-all", request.all, "Copy every input column into every output row, first");
    keep->excludes(all);
    all->excludes(keep);
    // The prefix is tied to neither of the other two flags: given alone it parses, and
    // request.any() stays false.
    CLI::Option* prefix = command.add_option("--keep-prefix", request.prefix,
                                             "Put TEXT before the names of the kept columns in the output "
                                             "(for names the service's outputs have too)");
    prefix->type_name("TEXT");
}

}  // namespace zxrun
