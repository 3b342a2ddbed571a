// amount_score: an amount times a count, the count squared, and whether the
// total is above a limit.
#include <cmath>
#include <limits>

#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

namespace {

constexpr double defaultLimit = 1000.0;

std::optional<int64_t> square(int64_t value) {
    int64_t result = 0;
    // 3037000499 is the largest value whose square fits; 3037000500 already gives nothing instead
    // of a wrapped number.
    if (__builtin_mul_overflow(value, value, &result)) return std::nullopt;
    return result;
}

// run keeps its working state in locals and only reads description_, which is filled in the
// constructor. It addresses fields by position, so reordering the lists there means changing the
// numbers in run.
class AmountScore final : public Service {
public:
    AmountScore()
        : description_{"amount_score",
                       {{"AMOUNT", zxprotocol::typeReal, 8}, {"COUNT", zxprotocol::typeInteger, 8}},
                       {{"TOTAL", zxprotocol::typeReal, 8},
                        {"COUNT_SQ", zxprotocol::typeInteger, 8},
                        {"LARGE", zxprotocol::typeBoolean, 8}}} {
        description_.oneRowPerInputRow = true;  // a result row for each input row, in order
    }

    const zxprotocol::ServiceDescription& description() const override { return description_; }

    bool run(const zxprotocol::RunRequest& request, zxprotocol::RunReply& reply, Refusal& refusal) const override {
        BlockInputs inputs;
        // Inputs and macro are checked before ReplyBuilder clears the reply's outputs, so a
        // refused request leaves the reply as it was.
        if (!inputs.bind(description_, request, refusal)) return false;
        double limit = defaultLimit;
        if (auto value = macroValue(request.macros, "LIMIT")) {
            auto number = readReal(*value);
            if (!number) {
                refusal = badMacroValue(description_.name, "LIMIT", *value, "a number");
                return false;
            }
            limit = *number;
        }
        // One result row per input row.
        ReplyBuilder builder(description_, reply, inputs.rows());
        for (std::size_t row = 0; row < inputs.rows(); ++row) {
            // The row is added before anything is read, so a row with unreadable inputs still gets
            // its result row and the one-to-one order holds.
            builder.addRow();
            auto amountText = inputs.value(row, 0);
            auto countText = inputs.value(row, 1);
            std::optional<double> amount = amountText ? readReal(*amountText) : std::nullopt;
            std::optional<int64_t> count = countText ? readInteger(*countText) : std::nullopt;
            bool large = false;
            if (amount && count) {
                double total = *amount * static_cast<double>(*count);
                if (std::isfinite(total)) {
                    builder.set(0, std::string_view(formatReal(total)));
                    // 250.5 times 4 is 1002, above the default limit, while a total of exactly
                    // 1000 is not large. A product that overflows to infinity never gets here and
                    // stays false.
                    large = total > limit;
                }
            }
            // This does not depend on AMOUNT: a readable COUNT gets its square even when no total
            // could be formed.
            if (count) {
                if (auto countSquared = square(*count)) builder.set(1, std::string_view(formatInteger(*countSquared)));
            }
            builder.setBoolean(2, large);
        }
        return true;
    }

private:
    zxprotocol::ServiceDescription description_;
};

}  // namespace

std::unique_ptr<Service> makeAmountScore() { return std::make_unique<AmountScore>(); }

}  // namespace zxserver
