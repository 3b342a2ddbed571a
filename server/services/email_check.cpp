// email_check: an e-mail address in standard form, its domain, and whether
// it is a well-formed address.
#include <vector>

#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

namespace {

// Brings an e-mail address into a standard form and judges its syntax. checkEmail removes a
// wrapping, splits at the last '@', lowers the case of the domain and tests both halves against
// the length limits here. A malformed address still yields its standardized text, with validity
// reported separately; only a text with nothing in it yields no result. The service copies these
// findings into one output row per input row.
constexpr std::size_t maximumAddress = 254;
constexpr std::size_t maximumLocalPart = 64;
constexpr std::size_t maximumDomain = 253;
constexpr std::size_t maximumLabel = 63;

bool isLetterOrDigit(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9');
}

bool isLocalCharacter(char character) {
    // The dot is left out because validLocalPart handles it by position. Blanks and quotes are not
    // listed either, so quoted local parts are refused.
    static constexpr std::string_view specials = "!#$%&'*+/=?^_`{|}~-";
    return isLetterOrDigit(character) || specials.find(character) != std::string_view::npos;
}

// Dots may only separate non-empty pieces: "a.b" passes, while ".a", "a." and "a..b" do not.
bool validLocalPart(std::string_view local) {
    if (local.empty() || local.size() > maximumLocalPart || local.front() == '.' || local.back() == '.') return false;
    for (std::size_t index = 0; index < local.size(); ++index) {
        if (local[index] == '.') {
            if (local[index + 1] == '.') return false;  // the last character is not a dot
        } else if (!isLocalCharacter(local[index])) {
            return false;
        }
    }
    return true;
}

bool validLabel(std::string_view label) {
    if (label.empty() || label.size() > maximumLabel || label.front() == '-' || label.back() == '-') return false;
    for (char character : label) {
        if (!isLetterOrDigit(character) && character != '-') return false;
    }
    return true;
}

bool validDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > maximumDomain) return false;
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = domain.find('.', start);
        // Two dots in a row give an empty label, which validLabel refuses later.
        labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A single name such as "localhost" does not count as a mail domain.
    if (labels.size() < 2) return false;
    for (std::string_view label : labels) {
        if (!validLabel(label)) return false;
    }
    return labels.back().find_first_not_of("0123456789") != std::string_view::npos;
}

std::string_view withoutWrapping(std::string_view text) {
    text = trimBlanks(text);
    if (text.size() >= 7 && equalIgnoringCase(text.substr(0, 7), "mailto:")) text = trimBlanks(text.substr(7));
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = trimBlanks(text.substr(1, text.size() - 2));
    return text;
}

}  // namespace

std::optional<CheckedEmail> checkEmail(std::string_view text) {
    std::string_view address = withoutWrapping(text);
    if (address.empty()) return std::nullopt;
    CheckedEmail checked;
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        // Without an '@' the text is returned unchanged apart from its wrapping, and the domain
        // stays empty.
        checked.standardized = std::string(address);
        return checked;
    }
    std::string_view local = address.substr(0, at);
    std::string_view domain = address.substr(at + 1);
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);  // a fully qualified name's dot
    // Only the domain is lowered: domain names ignore case, while the case of a local part may
    // matter to its mail server.
    checked.domain = asciiLower(domain);
    checked.standardized = std::string(local) + "@" + checked.domain;
    // The total needs a limit of its own, since the longest parts together would make 64 + 1 + 253
    // = 318 characters.
    checked.valid = local.find('@') == std::string_view::npos && validLocalPart(local) && validDomain(checked.domain) &&
                    checked.standardized.size() <= maximumAddress;
    return checked;
}

namespace {

class EmailCheck final : public Service {
public:
    EmailCheck()
        : description_{"email_check",
                       {{"EMAIL", zxprotocol::typeString, 254}},
                       {{"EMAIL_STD", zxprotocol::typeString, 254},
                        {"DOMAIN", zxprotocol::typeString, 253},
                        {"VALID", zxprotocol::typeBoolean, 1}}} {
        description_.oneRowPerInputRow = true;  // a result row for each input row, in order
    }

    const zxprotocol::ServiceDescription& description() const override { return description_; }

    bool run(const zxprotocol::RunRequest& request, zxprotocol::RunReply& reply, Refusal& refusal) const override {
        BlockInputs inputs;
        if (!inputs.bind(description_, request, refusal)) return false;
        // One result row per input row.
        ReplyBuilder builder(description_, reply, inputs.rows());
        for (std::size_t row = 0; row < inputs.rows(); ++row) {
            builder.addRow();
            auto text = inputs.value(row, 0);
            std::optional<CheckedEmail> checked = text ? checkEmail(*text) : std::nullopt;
            // A malformed address still fills the first column; an empty domain is given as no
            // value instead of an empty text.
            if (checked) {
                builder.set(0, std::string_view(checked->standardized));
                if (!checked->domain.empty()) builder.set(1, std::string_view(checked->domain));
            }
            // Set for every row, so a missing or blank input reports false.
            builder.setBoolean(2, checked && checked->valid);
        }
        return true;
    }

private:
    zxprotocol::ServiceDescription description_;
};

}  // namespace

std::unique_ptr<Service> makeEmailCheck() { return std::make_unique<EmailCheck>(); }

}  // namespace zxserver
