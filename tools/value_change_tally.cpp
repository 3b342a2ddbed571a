/*
 * Joins the counts of separate calls into one result. A Counter builds its own ValueChanges at the
 * first row that finds the fields known and counts in it without the tally's mutex, which is taken
 * when finish() hands the counts over and when changes() reads them.
 */
#include "tools/value_change_tally.h"

#include <utility>

namespace zxrun {

ValueChangeTally::ValueChangeTally(const ServiceFieldStore& fields, std::vector<zxhost::TableColumn> columns,
                                   std::vector<std::string> fileNames)
    : fields_(fields), columns_(std::move(columns)), fileNames_(std::move(fileNames)) {}

ValueChangeTally::Counter::~Counter() { finish(); }

void ValueChangeTally::Counter::finish() {
    if (changes_) tally_->merge(*changes_);
    // Emptied so that the destructor, coming after an explicit finish(), does not add the same
    // counts twice.
    changes_.reset();
}

void ValueChangeTally::Counter::check(const uint8_t* row, int64_t line) noexcept {
    if (!changes_) {
        try {
            std::optional<std::vector<ServiceField>> fields = tally_->fields_.fields();
            if (!fields) return;  // no description read: nothing to compare with
            changes_.emplace(*fields, tally_->columns_, tally_->fileNames_,
                             tally_->fields_.version().value_or(ServerVersionSeen{}));
        } catch (...) {
            return;  // no memory for the counts: the rows go on
        }
    }
    changes_->check(row, line);
}

void ValueChangeTally::merge(const ValueChanges& changes) {
    std::lock_guard lock(mutex_);
    if (merged_) {
        merged_->merge(changes);
    } else {
        // The first counts are copied whole, since they bring the watches that later merges match
        // by position.
        merged_ = changes;
    }
}

std::vector<ValueChange> ValueChangeTally::changes() const {
    std::lock_guard lock(mutex_);
    return merged_ ? merged_->changes() : std::vector<ValueChange>{};
}

}  // namespace zxrun
