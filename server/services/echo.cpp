// echo: six fields of every type, returned as received.
#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

namespace {

enum Field : std::size_t { s1, s2, n1, n2, b1, d1 };

// A value of a typed field in the strict form; nothing when it cannot be read.
std::optional<std::string> strictForm(std::size_t field, std::string_view text) {
    switch (field) {
        case n1:
            if (auto real = readReal(text)) return formatReal(*real);
            return std::nullopt;
        case n2:
            if (auto integer = readInteger(text)) return formatInteger(*integer);
            return std::nullopt;
        case b1:
            if (auto boolean = readBoolean(text)) return std::string(booleanText(*boolean));
            return std::nullopt;
        case d1:
            return parseDateText(text);
        default:
            return std::string(text);
    }
}

class Echo final : public Service {
public:
    Echo()
        : description_{"echo",
                       {{"S1", zxprotocol::typeString, 64},
                        {"S2", zxprotocol::typeString, 64},
                        {"N1", zxprotocol::typeReal, 8},
                        {"N2", zxprotocol::typeInteger, 8},
                        {"B1", zxprotocol::typeBoolean, 8},
                        {"D1", zxprotocol::typeDateTime, 8}},
                       {}} {
        description_.outputs = description_.inputs;
        description_.oneRowPerInputRow = true;  // a result row for each input row, in order
    }

    const zxprotocol::ServiceDescription& description() const override { return description_; }

    bool run(const zxprotocol::RunRequest& request, zxprotocol::RunReply& reply, Refusal& refusal) const override {
        BlockInputs inputs;
        if (!inputs.bind(description_, request, refusal)) return false;
        reply.outputs.clear();
        for (const zxprotocol::Field& field : description_.outputs) reply.outputs.push_back(field.name);
        reply.rows.reset(description_.outputs.size());
        // The strict forms take about the room of what was received.
        reply.rows.reserve(inputs.rows(), request.rows.textBytes() + request.rows.textBytes() / 4);
        for (std::size_t row = 0; row < inputs.rows(); ++row) {
            reply.rows.addRow();
            for (std::size_t field = s1; field <= d1; ++field) echoValue(inputs, row, field, reply);
        }
        return true;
    }

private:
    // Texts go back byte for byte; typed values as the same value, written
    // strictly (a blank one as the empty text). No value stays no value.
    static void echoValue(const BlockInputs& inputs, std::size_t row, std::size_t field, zxprotocol::RunReply& reply) {
        auto text = inputs.raw(row, field);
        if (!text) return;
        if (field == s1 || field == s2) {
            reply.rows.set(field, *text);
            return;
        }
        std::string_view value = trimBlanks(*text);  // the readers trim too: once is enough
        if (value.empty()) {
            reply.rows.set(field, std::string_view());
        } else if (auto strict = strictForm(field, value)) {
            reply.rows.set(field, *strict);
        }
    }

    zxprotocol::ServiceDescription description_;
};

}  // namespace

std::unique_ptr<Service> makeEcho() { return std::make_unique<Echo>(); }

}  // namespace zxserver
