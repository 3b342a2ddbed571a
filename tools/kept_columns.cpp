/*
 * Turns a KeepRequest into the input indexes and output names of the kept columns, and words the
 * refusals. keptColumns resolves the names against the input and throws InputError at the first
 * one it cannot accept. keptNameClash takes the resulting list and returns its message instead of
 * throwing, with the clashing names gathered into one text.
 */
#include "tools/kept_columns.h"

#include <algorithm>

#include "tools/ascii_case.h"
#include "tools/input_error.h"
#include "tools/name_suggestions.h"

namespace zxrun {

namespace {

// The index of the column named name: as written, else with ASCII case
// ignored; inputNames.size() when there is none.
size_t columnIndex(const std::vector<std::string>& inputNames, const std::string& name) {
    // The whole list is searched for the exact spelling first: with columns id and ID, a request
    // for ID finds the second, where a caseless search alone would stop at id.
    auto exact = std::find(inputNames.begin(), inputNames.end(), name);
    if (exact != inputNames.end()) return static_cast<size_t>(exact - inputNames.begin());
    auto caseless = std::find_if(inputNames.begin(), inputNames.end(),
                                 [&](const std::string& column) { return equalIgnoringCase(column, name); });
    return static_cast<size_t>(caseless - inputNames.begin());
}

[[noreturn]] void noSuchColumn(const std::string& name, const std::vector<std::string>& inputNames,
                               const std::string& source) {
    std::string message = "--keep " + name + ": " + source + " has no column " + name;
    std::vector<std::string> close = closeNames(name, inputNames, 1);
    if (!close.empty()) message += " (did you mean " + close.front() + "?)";
    throw InputError(message + "; its columns are " + nameList(inputNames));
}

}  // namespace

std::vector<KeptColumn> keptColumns(const KeepRequest& request, const std::vector<std::string>& inputNames,
                                    const std::string& source) {
    std::vector<KeptColumn> kept;
    if (request.all) {
        for (size_t index = 0; index < inputNames.size(); ++index) {
            kept.push_back(KeptColumn{index, request.prefix + inputNames[index]});
        }
        return kept;
    }
    for (const std::string& name : request.names) {
        size_t index = columnIndex(inputNames, name);
        // An index equal to the size means not found. noSuchColumn does not return, so the uses of
        // inputNames[index] below stay in range.
        if (index == inputNames.size()) noSuchColumn(name, inputNames, source);
        // Indexes are compared, not spellings: if the input has ID but no id, --keep id,ID
        // resolves to the same index twice and is refused.
        bool named =
            std::any_of(kept.begin(), kept.end(), [&](const KeptColumn& column) { return column.input == index; });
        if (named) throw InputError("--keep " + name + ": the column " + inputNames[index] + " is named twice");
        kept.push_back(KeptColumn{index, request.prefix + inputNames[index]});
    }
    return kept;
}

std::optional<std::string> keptNameClash(const std::vector<KeptColumn>& kept,
                                         const std::vector<std::string>& outputNames, const std::string& service) {
    std::vector<std::string> clashing;
    for (const KeptColumn& column : kept) {
        // column.name already carries the prefix: SCORE kept with the prefix in_ is compared as
        // in_SCORE, which does not clash with an output named SCORE.
        bool clashes = std::any_of(outputNames.begin(), outputNames.end(),
                                   [&](const std::string& output) { return equalIgnoringCase(output, column.name); });
        if (clashes) clashing.push_back(column.name);
    }
    if (clashing.empty()) return std::nullopt;
    bool one = clashing.size() == 1;
    return "--keep: the kept " + std::string(one ? "column " : "columns ") + nameList(clashing) +
           (one ? " has the name of an output" : " have the names of outputs") + " of the service " + service +
           " (its outputs are " + nameList(outputNames) +
           "); give the kept columns a prefix of their own, for instance --keep-prefix in_";
}

}  // namespace zxrun
