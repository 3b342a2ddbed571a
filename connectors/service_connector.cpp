/*
 * Turns the calls a host makes through a C record of function pointers into requests to a server,
 * and keeps the state between those calls. Each slot leads through a trampoline to a method of the
 * object behind the record. An information side describes a service's fields; a run side defines
 * inputs, fills rows, executes the block and hands out results, with phase_ holding these steps to
 * their order. Both sides share one transport pool, the credentials, the time-out and the last
 * description fetched. Texts become UTF-8 on the way in and the host's encoding on the way out.
 */
#include "connectors/service_connector.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include "connectors/connection_setting.h"
#include "connectors/http_transport.h"
#include "connectors/lean_values.h"
#include "connectors/refusing_transport.h"
#include "connectors/result_checks.h"
#include "connectors/wireline_transport.h"
#include "connectors/wiping_allocator.h"
#include "protocol/escaped_text.h"
#include "protocol/scram.h"

namespace zxconnectors {

namespace {

// One year, 31,536,000 s. The cap keeps the later multiplication by 1000 far inside int64_t,
// whatever number the caller passes.
constexpr int64_t longestTimeoutSeconds = int64_t{365} * 24 * 3600;

// A time-out in seconds; 0 or less: 10 s.
Milliseconds timeoutOf(int64_t seconds) {
    // The cap is applied before the multiplication, as the product of an uncapped value could
    // overflow. 30 gives 30,000 ms; 0 and -5 give the default.
    return seconds <= 0 ? defaultTimeout : Milliseconds{std::min(seconds, longestTimeoutSeconds) * 1000};
}

// The time-out until one is set: the procedure opens the connection before
// it sets its time-out, so an open bounded by this alone. The environment
// variable ZXSRVTIMEOUT, the host's default time-out, when it holds a whole
// number of seconds above 0; else 10 s. (The host option of that name is
// the host's, which a connector cannot read.)
Milliseconds timeoutBeforeOneIsSet() {
    // from_chars takes no leading blank or plus sign and reports a number too large for int64_t as
    // an error, so all of these end at the default.
    const char* text = std::getenv("ZXSRVTIMEOUT");
    if (text == nullptr) return defaultTimeout;
    int64_t seconds = 0;
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, seconds);
    // The whole text must be read: "30" gives 30 s, while "30s" stops before the "s" and gives the
    // default. An empty text is an error, and "0" or "-5" reach the default through timeoutOf.
    return error == std::errc{} && stop == end ? timeoutOf(seconds) : defaultTimeout;
}

// Two lower-case digits per byte, high half first: 0xAF becomes "af". The loop variable is
// unsigned because a negative char would index outside the digits.
std::string hexText(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Field lengths arrive as 64 bits but are kept in 32. A length of 3,000,000,000 becomes
// 2,147,483,647 instead of wrapping to a negative number.
int32_t clampedLength(int64_t length) {
    return static_cast<int32_t>(std::clamp<int64_t>(length, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

Outcome notConvertible(const std::string& what) {
    return Outcome::failure(connectorUnconvertible, "A text cannot be converted between the host's encoding and UTF-8",
                            what);
}

// Converts the names in place and stops at the first that fails, leaving the earlier ones
// converted. Callers must therefore pass a copy they can throw away. On false, failed holds the
// name as it was before conversion.
bool namesToHost(const HostTexts& texts, std::vector<zxprotocol::Field>& fields, std::string& failed) {
    for (zxprotocol::Field& field : fields) {
        std::string name;
        if (!texts.toHost(field.name, name)) {
            failed = field.name;
            return false;
        }
        field.name = std::move(name);
    }
    return true;
}

// libcurl's global set-up belongs to the whole process, so it runs once however many connectors
// are made, also from several threads. The outcome is kept: after a failure every later call
// returns false without trying again. The wiping functions become libcurl's own memory functions.
bool initializeLibcurl() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = curl_global_init_mem(CURL_GLOBAL_DEFAULT, wipingMalloc, wipingFree, wipingRealloc, wipingStrdup,
                                     wipingCalloc) == CURLE_OK;
    });
    return ready;
}

}  // namespace

// ---- The record's trampolines ----

template <auto Method, auto Errors>
struct Trampoline;

// Takes the result and argument types from the member pointer, so that call and keepingError get
// the plain function signature the record's slot needs. A method whose parameters don't match its
// slot fails to compile.
template <class Result, class... Arguments, Result (ServiceConnector::*Method)(Arguments...),
          ErrorTexts ServiceConnector::*Errors>
struct Trampoline<Method, Errors> {
    // Operations that report an error clear their connection's last one
    // first; the error operations themselves leave it.
    static Result call(Connector* record, Arguments... arguments) noexcept {
        return invoke<true>(record, arguments...);
    }
    static Result keepingError(Connector* record, Arguments... arguments) noexcept {
        return invoke<false>(record, arguments...);
    }

private:
    // The boundary no exception may cross, since the caller holds plain function pointers. The
    // choice to clear is made at compile time. Nothing here touches the connector after the method
    // returns normally, which release depends on: it has deleted the object by then.
    template <bool clears>
    static Result invoke(Connector* record, Arguments... arguments) noexcept {
        ServiceConnector& connector = ServiceConnector::of(record);
        try {
            if constexpr (clears) connector.clearError(Errors);
            return (connector.*Method)(arguments...);
        } catch (const std::exception& failure) {
            return failed(connector, failure.what());
        } catch (...) {
            return failed(connector, "an unknown failure");
        }
    }
    // Recording the failure builds strings and can itself throw, for instance when memory is
    // short. The error is then marked as not present, and the caller still gets the status.
    static Result failed(ServiceConnector& connector, const char* what) noexcept {
        try {
            ServiceConnector::fail(connector.*Errors,
                                   Outcome::failure(connectorBadReply, "The connector failed", what));
        } catch (...) {
            (connector.*Errors).present = false;
        }
        // A status for the int32_t operations, null for those that return a pointer, and nothing
        // for release, which returns void.
        if constexpr (std::is_same_v<Result, int32_t>) {
            return connectorBadReply;
        } else if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        }
    }
};

// Members are initialised in the order the class declares them, not the order written here.
// credentials_ must stay declared before transports_, which is handed it, and transports_ before
// delivery_, which is built on it. The block prefix is 6 random bytes written as 12 hex digits.
ServiceConnector::ServiceConnector(const TransportMaker& makeTransport, void* context, DeliveryPolicy policy)
    : record_{},
      texts_(context),
      transports_(std::make_unique<TransportPool>(makeTransport, credentials_, std::move(policy))),
      delivery_(std::make_unique<ParallelDelivery>(*transports_)),
      context_(context),
      timeout_(timeoutBeforeOneIsSet()),
      blockPrefix_(hexText(zxprotocol::randomBytes(6))) {
    using S = ServiceConnector;
    // Names the error slot each trampoline clears and fills. setTimeout and setCredentials stand
    // in the slots of both connections: the value they set is shared, and only the place where a
    // failure is reported differs.
    constexpr auto info = &S::infoError_;
    constexpr auto run = &S::runError_;
    // Slots using keepingError leave the last error readable. The two error getters need that, and
    // closing a connection or reading row counts, values and resends doesn't wipe an error the
    // host has yet to ask for.
    record_.release = Trampoline<&S::release, info>::keepingError;
    record_.infoOpen = Trampoline<&S::openInfo, info>::call;
    record_.infoSetTimeout = Trampoline<&S::setTimeout, info>::call;
    record_.infoSetCredentials = Trampoline<&S::setCredentials, info>::call;
    record_.infoPrepare = Trampoline<&S::prepareInfo, info>::call;
    record_.infoClose = Trampoline<&S::closeInfo, info>::keepingError;
    record_.infoGetError = Trampoline<&S::infoError, info>::keepingError;
    record_.infoGetServerVersion = Trampoline<&S::serverVersion, info>::call;
    record_.infoGetColumnCounts = Trampoline<&S::columnCounts, info>::call;
    record_.infoGetInputColumn = Trampoline<&S::inputColumn, info>::call;
    record_.infoGetOutputColumn = Trampoline<&S::outputColumn, info>::call;
    record_.runOpen = Trampoline<&S::openRun, run>::call;
    record_.runSetTimeout = Trampoline<&S::setTimeout, run>::call;
    record_.runSetCredentials = Trampoline<&S::setCredentials, run>::call;
    record_.runPrepare = Trampoline<&S::prepareRun, run>::call;
    record_.runDefineInput = Trampoline<&S::defineInput, run>::call;
    record_.runNewRow = Trampoline<&S::newRow, run>::call;
    record_.runSetValue = Trampoline<&S::setValue, run>::call;
    record_.runExecute = Trampoline<&S::execute, run>::call;
    record_.runGetError = Trampoline<&S::runError, run>::keepingError;
    record_.runGetRowCount = Trampoline<&S::rowCount, run>::keepingError;
    record_.runGetValue = Trampoline<&S::value, run>::keepingError;
    record_.runClose = Trampoline<&S::closeRun, run>::keepingError;
    record_.runExecuteWithMacros = Trampoline<&S::executeWithMacros, run>::call;
    record_.runGetRetries = Trampoline<&S::retries, run>::keepingError;
    record_.useIntegratedAuth = Trampoline<&S::integratedAuth, run>::call;
}

// ---- Errors ----

int32_t ServiceConnector::fail(ErrorTexts& errors, const Outcome& outcome) {
    // Both texts are escaped here, the one place errors are stored, so callers pass them as they
    // come. The status is returned so that a caller can record and return in one statement.
    errors.message = zxprotocol::escapedText(outcome.message);
    errors.detail = zxprotocol::escapedText(outcome.detail);
    errors.present = true;
    return outcome.status;
}

int32_t ServiceConnector::outOfOrder(ErrorTexts& errors, std::string message, std::string detail) {
    return fail(errors, Outcome::failure(connectorOutOfOrder, std::move(message), std::move(detail)));
}

void ServiceConnector::handOut(const ErrorTexts& errors, const char** message, const char** detail) {
    // The pointers lead into the stored strings and hold until the next failure on the same
    // connection replaces them. Clearing an error only resets its flag and leaves the strings
    // alone. An empty text is handed out as null, and a null out-pointer is skipped.
    if (message != nullptr) *message = errors.present && !errors.message.empty() ? errors.message.c_str() : nullptr;
    if (detail != nullptr) *detail = errors.present && !errors.detail.empty() ? errors.detail.c_str() : nullptr;
}

int32_t ServiceConnector::infoError(const char** message, const char** detail) {
    handOut(infoError_, message, detail);
    // The status tells whether there was an error to read: connectorOk when one is present,
    // connectorOutOfOrder when there is none.
    return infoError_.present ? connectorOk : connectorOutOfOrder;
}

int32_t ServiceConnector::runError(const char** message, const char** detail) {
    handOut(runError_, message, detail);
    return runError_.present ? connectorOk : connectorOutOfOrder;
}

// ---- Settings ----

int32_t ServiceConnector::setTimeout(int64_t seconds) {
    // One time-out serves both connections, whichever slot set it. The flag changes how later
    // opens are made: openTimeOut passes it on to the transports.
    timeout_ = timeoutOf(seconds);
    timeoutSet_ = true;
    return connectorOk;
}

int32_t ServiceConnector::setCredentials(const char* user, const char* password) {
    credentials_.set(user, password);
    return connectorOk;
}

int32_t ServiceConnector::integratedAuth() {
    Outcome outcome = transports_->useIntegratedAuth();
    if (outcome.ok()) return connectorOk;
    // The trampoline reports to the run connection only, so the refusal is recorded for the
    // information connection as well; a host may ask either for its error.
    fail(infoError_, outcome);
    return fail(runError_, outcome);
}

// Ends the object that createConnector made with new. The record lies inside it, so the record
// pointer and every text handed out end here too.
void ServiceConnector::release() { delete this; }

// The refusal is stored, not just returned, because later operations report it as well. Only a
// later open that reads a good value replaces it with success.
bool ServiceConnector::readConnectionSetting() {
    std::string reason;
    if (connectionsFromHost(context_, connections_, reason)) {
        settingRefusal_ = Outcome::success();
        return true;
    }
    settingRefusal_ = Outcome::failure(connectorOutOfOrder, "The number of connections cannot be read", reason);
    return false;
}

int32_t ServiceConnector::notOpen(ErrorTexts& errors, const char* which) {
    // After an unreadable setting the connection is closed too, but that is only the consequence;
    // the setting's refusal tells the user what to change.
    if (!settingRefusal_.ok()) return fail(errors, settingRefusal_);
    return outOfOrder(errors, std::string("The ") + which + " connection is not open");
}

// ---- Information connection ----

// The open's check is a read too: sent again when a proxy's server went
// away under it. A server that refuses the connection is not there: that
// stands at once.
Outcome ServiceConnector::openWithResends(const char* serverUrl, int64_t port) {
    // A null URL is taken as empty text, as a std::string cannot be built from null. The copy is
    // made once, outside the lambda, which may run more than once.
    const std::string url = serverUrl != nullptr ? serverUrl : "";
    return transports_->delivery(0).readWithResends(
        timeout_, [&](Deadline until) { return transports_->open(url, port, until, openTimeOut()); });
}

int32_t ServiceConnector::openInfo(const char* serverUrl, int64_t port) {
    // Marked closed before anything can fail, so a failed second open doesn't leave the connection
    // looking open from the first.
    infoOpen_ = false;
    if (!readConnectionSetting()) return fail(infoError_, settingRefusal_);
    Outcome outcome = openWithResends(serverUrl, port);
    if (!outcome.ok()) return fail(infoError_, outcome);
    infoOpen_ = true;
    return connectorOk;
}

int32_t ServiceConnector::prepareInfo() {
    // Sends nothing; it only tells whether the last open succeeded and the connection hasn't been
    // closed since.
    return infoOpen_ ? connectorOk : notOpen(infoError_, "information");
}

int32_t ServiceConnector::closeInfo() {
    infoOpen_ = false;  // the transport keeps the connection for the run connection
    return connectorOk;
}

// The unnamed parameters are ignored. The version is read into a local first, so major and minor
// stay untouched when the request fails.
int32_t ServiceConnector::serverVersion(void*, void*, int32_t* major, int32_t* minor, void*) {
    if (!infoOpen_) return notOpen(infoError_, "information");
    zxprotocol::ServerVersion version;
    Outcome outcome = transports_->delivery(0).readWithResends(
        timeout_, [&](Deadline until) { return transports_->first().readVersion(version, until); });
    if (!outcome.ok()) return fail(infoError_, outcome);
    if (major != nullptr) *major = version.major;
    if (minor != nullptr) *minor = version.minor;
    return connectorOk;
}

// The service's description, as the server gives it and in the host's encoding.
Outcome ServiceConnector::describeService(const std::string& service) {
    // Forgets the old description before asking for the new one. If a later step fails,
    // describedService_ stays empty: column() then reports that no service is described, and run()
    // fetches the description again.
    describedService_.clear();
    description_ = zxprotocol::ServiceDescription{};
    hostDescription_ = zxprotocol::ServiceDescription{};
    std::string wireName;
    if (!texts_.toUtf8(service, wireName)) return notConvertible("the service name");
    zxprotocol::ServiceDescription described;
    Outcome outcome = transports_->delivery(0).readWithResends(
        timeout_, [&](Deadline until) { return transports_->first().describe(wireName, described, until); });
    if (!outcome.ok()) return outcome;
    // Two versions are kept: the server's own names for delivering blocks and checking results,
    // and the converted names for the host. Conversion works on this local copy, so a name that
    // fails leaves no half-converted member behind.
    zxprotocol::ServiceDescription inHost = described;
    std::string failed;
    if (!namesToHost(texts_, inHost.inputs, failed) || !namesToHost(texts_, inHost.outputs, failed)) {
        return notConvertible("the field name " + failed + " has a character the host's encoding cannot hold");
    }
    description_ = std::move(described);
    hostDescription_ = std::move(inHost);
    // Set last, since this name is what declares both descriptions valid.
    describedService_ = service;
    return outcome;
}

// Asks the server each time, even for the service already described, so a host sees a changed
// service. Pointers to field names handed out earlier end here.
int32_t ServiceConnector::columnCounts(const char* serviceName, int32_t* inputCount, int32_t* outputCount) {
    if (!infoOpen_) return notOpen(infoError_, "information");
    if (serviceName == nullptr || *serviceName == '\0') return outOfOrder(infoError_, "No service is named");
    Outcome outcome = describeService(serviceName);
    if (!outcome.ok()) return fail(infoError_, outcome);
    if (inputCount != nullptr) *inputCount = static_cast<int32_t>(hostDescription_.inputs.size());
    if (outputCount != nullptr) *outputCount = static_cast<int32_t>(hostDescription_.outputs.size());
    return connectorOk;
}

int32_t ServiceConnector::column(const std::vector<zxprotocol::Field>& fields, int64_t index, const char** name,
                                 int32_t* type, int32_t* length) {
    // Whether the connection is open isn't checked: the fields come from the stored description
    // and can still be read after closeInfo.
    if (!settingRefusal_.ok()) return fail(infoError_, settingRefusal_);
    if (describedService_.empty()) return outOfOrder(infoError_, "No service is described");
    // Valid indexes run from 0 to the number of fields less one: with 3 fields, 2 is the last and
    // 3 is refused. The cast is reached only by numbers that aren't negative.
    if (index < 0 || static_cast<uint64_t>(index) >= fields.size()) {
        return outOfOrder(infoError_, "No field " + std::to_string(index),
                          "the service has " + std::to_string(fields.size()) + " of that kind");
    }
    const zxprotocol::Field& field = fields[static_cast<std::size_t>(index)];
    // The name points into hostDescription_ and ends when a service is described again, which an
    // execution may also cause.
    if (name != nullptr) *name = field.name.c_str();
    if (type != nullptr) *type = field.type;
    if (length != nullptr) *length = field.length;
    return connectorOk;
}

int32_t ServiceConnector::inputColumn(int64_t index, const char** name, int32_t* type, int32_t* length) {
    return column(hostDescription_.inputs, index, name, type, length);
}

int32_t ServiceConnector::outputColumn(int64_t index, const char** name, int32_t* type, int32_t* length) {
    return column(hostDescription_.outputs, index, name, type, length);
}

// ---- Run connection ----

int32_t ServiceConnector::openRun(const char* serverUrl, int64_t port, const char* serviceName, int64_t) {
    // The old block and its results are given up before any check, so after a failed open rowCount
    // gives 0 and value gives null.
    runOpen_ = false;
    phase_ = BlockPhase::none;
    results_.reset(0);
    if (serviceName == nullptr || *serviceName == '\0') return outOfOrder(runError_, "No service is named");
    if (!readConnectionSetting()) return fail(runError_, settingRefusal_);
    Outcome outcome = openWithResends(serverUrl, port);
    if (!outcome.ok()) return fail(runError_, outcome);
    // Kept in the host's encoding, as describedService_ is, so that run() can compare the two
    // directly. It is set only once the open has succeeded.
    runService_ = serviceName;
    runOpen_ = true;
    return connectorOk;
}

int32_t ServiceConnector::prepareRun() {
    return runOpen_ ? connectorOk : notOpen(runError_, "run");
}

int32_t ServiceConnector::closeRun() {
    // The phase and the results stay too: values of the last execution can be read after closing,
    // while new fields, rows and executions are refused.
    runOpen_ = false;  // the connection is kept
    return connectorOk;
}

int32_t ServiceConnector::defineInput(int64_t index, const char* name, int32_t type, int64_t length) {
    if (!runOpen_) return notOpen(runError_, "run");
    // The first definition after any other phase starts a new block. That includes the filling
    // phase: defining a field after rows were added drops those rows and all earlier fields.
    if (phase_ != BlockPhase::defining) {
        block_.inputs.clear();
        block_.rows.reset(0);
        results_.reset(0);
        phase_ = BlockPhase::defining;
    }
    // An index equal to the number of fields appends, a lower one redefines. With 2 fields
    // defined, 2 adds a third, 1 replaces the second and 3 is refused, so the list never has gaps.
    if (index < 0 || static_cast<uint64_t>(index) > block_.inputs.size()) {
        return outOfOrder(runError_, "Input field " + std::to_string(index) + " is defined out of order",
                          std::to_string(block_.inputs.size()) + " fields are defined");
    }
    // The field is built completely before it goes into the block, so a name that cannot be
    // converted leaves the list as it was.
    zxprotocol::Field field{"", type, clampedLength(length)};
    if (!texts_.toUtf8(name != nullptr ? name : "", field.name)) {
        return unconvertible("the name of input field " + std::to_string(index));
    }
    if (static_cast<std::size_t>(index) == block_.inputs.size()) {
        block_.inputs.push_back(std::move(field));
    } else {
        block_.inputs[static_cast<std::size_t>(index)] = std::move(field);
    }
    return connectorOk;
}

int32_t ServiceConnector::newRow() {
    if (!runOpen_) return notOpen(runError_, "run");
    // The first row ends the definitions and fixes the table's width to the number of fields.
    // setValue relies on the two being equal.
    if (phase_ == BlockPhase::defining) {
        block_.rows.reset(block_.inputs.size());
        phase_ = BlockPhase::filling;
    }
    if (phase_ != BlockPhase::filling) return outOfOrder(runError_, "No input fields are defined for this block");
    block_.rows.addRow();
    return connectorOk;
}

int32_t ServiceConnector::setValue(int64_t index, const char* text) {
    // Only the setting and the phase are checked here, not whether the connection is open. Values
    // go to the row added last.
    if (!settingRefusal_.ok()) return fail(runError_, settingRefusal_);
    if (phase_ != BlockPhase::filling || block_.rows.empty()) return outOfOrder(runError_, "No row is started");
    if (index < 0 || static_cast<uint64_t>(index) >= block_.rows.columns()) {
        return outOfOrder(runError_, "No input field " + std::to_string(index),
                          std::to_string(block_.rows.columns()) + " fields are defined");
    }
    // Null marks the value as absent, which is kept apart from an empty text.
    if (text == nullptr) {
        block_.rows.setAbsent(static_cast<std::size_t>(index));
        return connectorOk;
    }
    // The index was checked against the table's columns, which newRow took from this same list, so
    // it is valid here too.
    const int32_t type = block_.inputs[static_cast<std::size_t>(index)].type;
    // When no conversion is needed the text goes to the table without the detour through
    // convertedText_. Otherwise that member is used again for each value, which saves an
    // allocation per value.
    if (texts_.passThrough()) {
        block_.rows.set(static_cast<std::size_t>(index), leanValue(type, text));
        return connectorOk;
    }
    if (!texts_.toUtf8(text, convertedText_)) {
        return unconvertible("the value of input field " + std::to_string(index));
    }
    block_.rows.set(static_cast<std::size_t>(index), leanValue(type, convertedText_));
    return connectorOk;
}

int32_t ServiceConnector::unconvertible(const std::string& what) { return fail(runError_, notConvertible(what)); }

int32_t ServiceConnector::execute() { return run({}); }

int32_t ServiceConnector::executeWithMacros(const MacroEntry* macros, int64_t count) {
    // A null list is accepted when the count is 0. Entries without a name are skipped, and a null
    // value becomes empty text.
    if (count < 0 || (count > 0 && macros == nullptr)) return outOfOrder(runError_, "The macro list is not readable");
    std::vector<zxprotocol::Macro> assignments;
    for (int64_t index = 0; index < count; ++index) {
        const MacroEntry& entry = macros[index];
        if (entry.name == nullptr) continue;
        assignments.emplace_back(entry.name, entry.value != nullptr ? entry.value : "");
    }
    return run(std::move(assignments));
}

// The prefix, a hyphen and a counter that starts at 1: "0123456789ab-1", then "0123456789ab-2".
// The number rises before it is used and isn't given back when a delivery fails, so no two blocks
// of this connector share an id.
std::string ServiceConnector::nextBlockId() { return blockPrefix_ + "-" + std::to_string(++blocksSent_); }

int32_t ServiceConnector::run(std::vector<zxprotocol::Macro> macros) {
    if (!runOpen_) return notOpen(runError_, "run");
    if (phase_ != BlockPhase::defining && phase_ != BlockPhase::filling) {
        return outOfOrder(runError_, "No block is built", "define the inputs and add rows before executing");
    }
    // Executing straight after the definitions is allowed: it sends a block of no rows whose table
    // has the right width.
    if (phase_ == BlockPhase::defining) block_.rows.reset(block_.inputs.size());
    // Set before the steps that can fail, so that a block is executed at most once. After a
    // failure the host must define the inputs again, and until then rowCount gives 0 because the
    // results were emptied.
    phase_ = BlockPhase::executed;
    results_.reset(0);
    unconvertible_.clear();
    lastRetries_.clear();
    // The description is fetched only when the one kept is for another service or there is none. A
    // host that asked for this service's columns just before saves the request.
    if (describedService_ != runService_) {
        Outcome described = describeService(runService_);
        if (!described.ok()) return fail(runError_, described);
    }
    std::string wireService;
    if (!texts_.toUtf8(runService_, wireService)) return unconvertible("the service name");
    block_.macros = std::move(macros);
    for (zxprotocol::Macro& macro : block_.macros) {
        // Each text is copied first because the conversion writes to the same string it would
        // otherwise be reading from.
        if (!texts_.toUtf8(std::string(macro.first), macro.first) || !texts_.toUtf8(std::string(macro.second), macro.second)) {
            return unconvertible("the macro " + macro.first);
        }
    }
    std::string blockId = nextBlockId();
    // Cleared after the description is fetched and just before the delivery, so the tally read
    // below belongs to this block's delivery.
    transports_->clearRetries();
    Outcome outcome =
        delivery_->deliver(wireService, blockId, block_, description_.outputs, results_, timeout_, connections_);
    lastRetries_ = transports_->retries();  // whatever the outcome: a block may fail after resends
    // The checks run on the results as the server sent them, against its own field names, so they
    // must come before convertResults. On failure the table is emptied, and no part of a failed
    // block can be read.
    if (outcome.ok()) outcome = checkResults(results_, description_, block_.rows.rows(), blockId);
    if (!outcome.ok()) {
        results_.reset(0);
        return fail(runError_, outcome);
    }
    convertResults();
    return connectorOk;
}

// The results in the host's encoding; a value it cannot hold is marked.
void ServiceConnector::convertResults() {
    unconvertible_.clear();
    if (texts_.passThrough()) return;
    converted_.reset(results_.columns());
    for (std::size_t row = 0; row < results_.rows(); ++row) {
        converted_.addRow();
        for (std::size_t column = 0; column < results_.columns(); ++column) {
            // A value the server left out isn't set in the converted row either; value() hands it
            // out as empty text.
            if (!results_.present(row, column)) continue;
            if (texts_.toHost(results_.view(row, column), convertedText_)) {
                converted_.set(column, convertedText_);
                continue;
            }
            // The marks get their size at the first value that fails; later calls with the same
            // size change nothing. They are numbered row by row: with 3 columns, row 2 and column
            // 1 give 2 * 3 + 1 = 7.
            unconvertible_.resize(results_.rows() * results_.columns());
            unconvertible_[row * results_.columns() + column] = true;
        }
    }
    // The converted table becomes the results, and the old one is kept as room for the next
    // block's conversion. value() therefore reads results_ whether or not there was a conversion.
    std::swap(results_, converted_);
}

// Called by a host right after an execution, before the module asks for its
// error: it leaves the run error as it is, and sets none of its own.
int32_t ServiceConnector::retries(int32_t* counts, int64_t count) {
    // A null array is accepted only when no counts are asked for.
    if (counts == nullptr && count > 0) return connectorOutOfOrder;
    lastRetries_.copyTo(counts, count);
    return connectorOk;
}

int32_t ServiceConnector::rowCount() {
    // Before an execution, or while a new block is being built, there are no rows to read. A count
    // beyond int32_t is capped instead of wrapping to a negative number.
    if (phase_ != BlockPhase::executed) return 0;
    return static_cast<int32_t>(std::min<std::size_t>(results_.rows(), std::numeric_limits<int32_t>::max()));
}

const char* ServiceConnector::value(int64_t column, int64_t row) {
    // Negative numbers are refused before the casts below, which would turn them into huge
    // positive ones.
    if (phase_ != BlockPhase::executed || column < 0 || row < 0) return nullptr;
    if (static_cast<uint64_t>(column) >= results_.columns() || static_cast<uint64_t>(row) >= results_.rows()) {
        return nullptr;
    }
    std::size_t index = static_cast<std::size_t>(row) * results_.columns() + static_cast<std::size_t>(column);
    // The marks are empty when every value was converted, so the size is tested first. A marked
    // value gives null, while one the server left out gives empty text; without the marks the two
    // would look the same.
    if (index < unconvertible_.size() && unconvertible_[index]) return nullptr;  // the host cannot hold it
    const char* text = results_.text(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
    return text != nullptr ? text : "";
}

// ---- Making connectors ----

TransportMaker transportMakerFor(ConnectorKind kind, std::string extraCaFile, ClientLimits limits) {
    // The settings are captured by value because the maker outlives this call and may be called
    // several times. Compression is the exception: it is read from the environment whenever an
    // HTTP transport is made.
    return [kind, extraCaFile = std::move(extraCaFile),
            limits](const Credentials& credentials) -> std::unique_ptr<Transport> {
        // The wireline transport takes only the credentials and limits; the certificate file and
        // TLS choice below apply to HTTP alone.
        if (kind == ConnectorKind::wireline) return std::make_unique<WirelineTransport>(credentials, limits);
        HttpSettings settings;
        settings.tls = kind == ConnectorKind::tls ? TlsUse::always : TlsUse::asTheSchemeSays;
        settings.extraCaFile = extraCaFile;
        settings.compression = compressionFromEnvironment();
        settings.limits = limits;
        return std::make_unique<HttpTransport>(credentials, settings);
    };
}

Connector* createConnector(const TransportMaker& makeTransport, void* context, DeliveryPolicy policy) noexcept {
    // of() casts the record's address back to the object, which holds only while the class has
    // standard layout and record_ is its first member. A member that breaks the layout stops the
    // build here.
    static_assert(std::is_standard_layout_v<ServiceConnector>, "the record's address is the object's");
    try {
        // libcurl must be ready before the constructor builds the transport pool.
        if (!initializeLibcurl()) return nullptr;
        // The caller gets the record and with it the ownership; the object lives until the
        // record's release slot is called. Anything thrown while building becomes null.
        return (new ServiceConnector(makeTransport, context, std::move(policy)))->record();
    } catch (...) {
        return nullptr;
    }
}

Connector* createConnector(ConnectorKind kind, void* context) noexcept {
    try {
        ClientLimits limits;
        std::string reason;
        if (!clientLimitsFromEnvironment(limits, reason)) {
            // A limit that doesn't read still yields a connector, one whose transports answer with
            // this refusal. Returning null would leave the host no record to ask for the reason.
            Outcome refusal = Outcome::failure(connectorOutOfOrder, "The connector's limits cannot be read", reason);
            return createConnector(
                [refusal](const Credentials&) { return std::make_unique<RefusingTransport>(refusal); }, context);
        }
        // getenv gives null for a variable that isn't set, which is passed on as empty text.
        const char* caFile = std::getenv("ZXSRV_CA_FILE");
        return createConnector(transportMakerFor(kind, caFile != nullptr ? caFile : "", limits), context);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace zxconnectors
