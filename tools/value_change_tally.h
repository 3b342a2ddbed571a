// The value changes (tools/value_changes.h) of every procedure call of a
// run, gathered as the calls end. Each call counts on its own thread with a
// Counter of its own, which starts counting once the service's fields are
// known (the procedure reads them before its first row) and hands its
// counts to the tally when it goes.
#ifndef ZXRUN_VALUE_CHANGE_TALLY_H
#define ZXRUN_VALUE_CHANGE_TALLY_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/table.h"
#include "tools/service_fields.h"
#include "tools/value_changes.h"

namespace zxrun {

class ValueChangeTally {
public:
    // columns: the input table's columns with their offsets (as a Table lays
    // them out); fileNames: the input's own name of each.
    ValueChangeTally(const ServiceFieldStore& fields, std::vector<zxhost::TableColumn> columns,
                     std::vector<std::string> fileNames);

    class Counter {
    public:
        explicit Counter(ValueChangeTally& tally) : tally_(&tally) {}
        ~Counter();
        Counter(const Counter&) = delete;
        Counter& operator=(const Counter&) = delete;

        // A row as handed to the procedure, from input line line. Called
        // from inside the procedure: it never throws.
        void check(const uint8_t* row, int64_t line) noexcept;
        // Hands the counts to the tally now (the destructor does it otherwise).
        void finish();

    private:
        ValueChangeTally* tally_;
        std::optional<ValueChanges> changes_;
    };

    // Every change of the calls that have ended.
    std::vector<ValueChange> changes() const;

private:
    void merge(const ValueChanges& changes);

    const ServiceFieldStore& fields_;
    const std::vector<zxhost::TableColumn> columns_;
    const std::vector<std::string> fileNames_;
    mutable std::mutex mutex_;
    std::optional<ValueChanges> merged_;
};

}  // namespace zxrun

#endif
