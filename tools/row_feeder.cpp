#include "tools/row_feeder.h"

#include <cstring>
#include <exception>
#include <string_view>

#include "host/datetime_text.h"
#include "host/number_text.h"

namespace zxrun {

RowFeeder::RowFeeder(const std::string& path, InputLayout layout, const TextCodec& codec)
    : parser_(std::make_unique<CsvParser>(path)), layout_(std::move(layout)), codec_(&codec) {
    int64_t offset = 0;
    for (const ColumnSpec& column : layout_.columns) {
        offsets_.push_back(offset);
        offset += column.length;
    }
}

bool RowFeeder::fill(uint8_t* row) noexcept {
    if (error_) return false;
    try {
        if (!headerSkipped_) {
            headerSkipped_ = true;
            if (!parser_->next(record_)) return false;
        }
        if (!parser_->next(record_)) {
            checkUnchangedAtEnd();
            return false;
        }
        if (layout_.identity && rowsRead_ >= layout_.rowCount) {
            inputChanged("it holds more rows than the " + std::to_string(layout_.rowCount) + " counted");
            return false;
        }
        if (!fillFrom(record_, row)) return false;
        ++rowsRead_;
        return true;
    } catch (const std::exception& failure) {
        error_ = failure.what();
    } catch (...) {
        error_ = "the input could not be read";
    }
    return false;
}

void RowFeeder::inputChanged(const std::string& how) {
    error_ = parser_->path() + ": the input changed during the run: " + how;
}

// The rows end: as many as the first pass counted, from the file it read
// (the open file and the one the name gives now), neither of them changed.
void RowFeeder::checkUnchangedAtEnd() {
    if (!layout_.identity) return;
    if (rowsRead_ != layout_.rowCount) {
        inputChanged(std::to_string(rowsRead_) + " rows read, but the first pass counted " +
                     std::to_string(layout_.rowCount));
        return;
    }
    for (const std::optional<FileIdentity>& now : {parser_->identity(), identityOf(parser_->path())}) {
        std::string change = identityChange(*layout_.identity, now);
        if (!change.empty()) {
            inputChanged(change);
            return;
        }
    }
}

bool RowFeeder::fillFrom(const CsvRecord& record, uint8_t* row) {
    auto changed = [&](int64_t line) {
        error_ = parser_->path() + ": line " + std::to_string(line) +
                 ": the input changed during the run (the record is not what the first pass checked)";
        return false;
    };
    if (record.cells.size() != layout_.columns.size()) return changed(record.line);
    for (size_t index = 0; index < layout_.columns.size(); ++index) {
        const ColumnSpec& column = layout_.columns[index];
        const std::string& cell = record.cells[index];
        uint8_t* target = row + offsets_[index];
        if (column.kind == ColumnKind::character) {
            std::string_view host;
            if (codec_->toHost(cell, hostText_, host) != EncodeResult::converted ||
                host.size() > static_cast<size_t>(column.length)) {
                return changed(record.cellLine(index));
            }
            std::memcpy(target, host.data(), host.size());
            std::memset(target + host.size(), ' ', static_cast<size_t>(column.length) - host.size());
            continue;
        }
        double value = 0;
        int32_t status = column.kind == ColumnKind::numeric ? zxhost::readNumber(cell, value)
                                                            : zxhost::readDateTime(cell, value);
        if (status != 0) return changed(record.cellLine(index));
        if (column.length == 8) {
            std::memcpy(target, &value, sizeof value);
        } else if (zxhost::storeShortNumeric(target, column.length, value) != 0) {
            return changed(record.cellLine(index));
        }
    }
    return true;
}

}  // namespace zxrun
