/*
 * Places a wrapper in front of each connector the host asks for, so that zxrun can observe the
 * calls going through it. CountingConnectors registers a factory per connector name; the factory
 * loads the inner connector, and wrapConnector fills a record with functions that pass each call
 * on. Some of them also report executions, resends and failures, collect the service's fields, or
 * let a check refuse a block's results. The wrappers hold pointers to members of
 * CountingConnectors, which therefore has to outlive the connectors it made.
 */
#include "tools/counting_connector.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zxrun {

namespace {

// The constructor registers and the destructor unregisters by this one list, which keeps the two
// in step.
const std::u32string connectorNames[] = {U"jwcnx", U"jwcnxssl", U"jwcnxwln"};

// One wrapper per connector. The callback and store pointers are borrowed, and null means nobody
// is listening; inner is given back through its own release.
struct Wrapped {
    Connector record;  // first, so that the record's address is the wrapper's
    Connector* inner;
    const std::function<void()>* onExecution;
    const FailureWatch* onFailure;
    ServiceFieldStore* fields;
    const BlockCheck* checkBlocks;
    const RetryWatch* onRetries;
    std::vector<ServiceField> described;  // the input fields read so far
    // -1 until known: no list size equals it, so nothing is offered before the counts have been
    // read.
    int32_t inputCount = -1;              // as infoGetColumnCounts gave it
    std::vector<std::string> outputNames;  // the output names read so far
    int32_t outputCount = -1;              // as infoGetColumnCounts gave it
    int32_t rowsBegun = 0;                 // on the block under way
    int64_t blocks = 0;                    // whose results were counted
    // Kept here because runGetError hands out a pointer to its characters, which must stay valid
    // after the call.
    std::string refusal;                   // why the check refused a block's results
};

// Valid only for records made by wrapConnector; any other Connector has no wrapper around it, and
// the fields read would lie beyond its end.
Wrapped& wrapped(Connector* self) { return *reinterpret_cast<Wrapped*>(self); }

// The operation in Slot of the wrapped connector, called with the same arguments.
template <auto Slot>
struct Forward;

// Result and argument types are deduced from the member pointer, so call has exactly the signature
// of the slot it fills. The slot is a template argument, which is why a plain function without
// state can serve.
template <typename Result, typename... Arguments, Result (*Connector::*Slot)(Connector*, Arguments...)>
struct Forward<Slot> {
    static Result call(Connector* self, Arguments... arguments) {
        Connector* inner = wrapped(self).inner;
        return (inner->*Slot)(inner, arguments...);
    }
};

// A slot the inner connector leaves null stays null in the record, so a caller testing for an
// optional operation gets the same answer as without the wrapper.
template <auto Slot>
void forward(Connector& record, const Connector& inner) {
    if (inner.*Slot != nullptr) record.*Slot = &Forward<Slot>::call;
}

// The execution's resends first, so that the block told executed next is
// shown with them.
void executed(Connector* self) {
    Wrapped& wrapper = wrapped(self);
    Connector* inner = wrapper.inner;
    if (wrapper.onRetries != nullptr && *wrapper.onRetries && inner->runGetRetries != nullptr) {
        BlockRetries retries{};
        // The watch hears of resends only if the connector answers with 0 and at least one count
        // is above zero; an execution without resends is passed over.
        bool any = inner->runGetRetries(inner, retries.data(), static_cast<int64_t>(retries.size())) == 0 &&
                   std::any_of(retries.begin(), retries.end(), [](int32_t count) { return count > 0; });
        if (any) (*wrapper.onRetries)(retries);
    }
    const std::function<void()>* onExecution = wrapper.onExecution;
    if (onExecution != nullptr && *onExecution) (*onExecution)();
}

// Reports the execution whatever its status, so failed ones are counted too; the inner status is
// returned unchanged.
int32_t runExecute(Connector* self) {
    Connector* inner = wrapped(self).inner;
    int32_t status = inner->runExecute(inner);
    executed(self);
    return status;
}

int32_t runExecuteWithMacros(Connector* self, const MacroEntry* macros, int64_t count) {
    Connector* inner = wrapped(self).inner;
    int32_t status = inner->runExecuteWithMacros(inner, macros, count);
    executed(self);
    return status;
}

using ErrorOperation = int32_t (*)(Connector*, const char**, const char**);

// Hands the connector's reason for a failure to the watch.
void reportFailure(Connector* self, ErrorOperation getError) {
    // Must be called right after the failed operation, while the connector's error is still the
    // one that operation left.
    const FailureWatch* onFailure = wrapped(self).onFailure;
    Connector* inner = wrapped(self).inner;
    if (onFailure == nullptr || !*onFailure || getError == nullptr) return;
    const char* message = nullptr;
    const char* detail = nullptr;
    // With no usable reason the watch is still told of the failure, with an empty text.
    if (getError(inner, &message, &detail) != 0 || message == nullptr || *message == '\0') {
        (*onFailure)(std::string());
        return;
    }
    // Copied, since the texts belong to the connector. Message "refused" with detail "port closed"
    // becomes "refused: port closed"; an empty detail adds nothing.
    std::string reason = message;
    if (detail != nullptr && *detail != '\0') reason += std::string(": ") + detail;
    (*onFailure)(reason);
}

int32_t infoOpen(Connector* self, const char* serverUrl, int64_t port) {
    Connector* inner = wrapped(self).inner;
    int32_t status = inner->infoOpen(inner, serverUrl, port);
    if (status != 0) reportFailure(self, inner->infoGetError);
    return status;
}

int32_t infoGetServerVersion(Connector* self, void* a, void* b, int32_t* major, int32_t* minor, void* c) {
    Connector* inner = wrapped(self).inner;
    int32_t status = inner->infoGetServerVersion(inner, a, b, major, minor, c);
    if (status != 0) reportFailure(self, inner->infoGetError);
    ServiceFieldStore* fields = wrapped(self).fields;
    // Offered only after a successful call, and only if the caller asked for both numbers, as they
    // are read from the caller's own variables.
    if (status == 0 && fields != nullptr && major != nullptr && minor != nullptr) fields->offerVersion({*major, *minor});
    return status;
}

int32_t runOpen(Connector* self, const char* serverUrl, int64_t port, const char* serviceName, int64_t inputCount) {
    Connector* inner = wrapped(self).inner;
    int32_t status = inner->runOpen(inner, serverUrl, port, serviceName, inputCount);
    // The reason comes from runGetError here, where the info operations ask infoGetError: the
    // record has a separate error operation for each group.
    if (status != 0) reportFailure(self, inner->runGetError);
    return status;
}

// Starts a new description: names and fields gathered for an earlier service are dropped, so this
// call has to come before the column calls. After a failure the counts go back to -1 and nothing
// is offered.
int32_t infoGetColumnCounts(Connector* self, const char* serviceName, int32_t* inputCount, int32_t* outputCount) {
    Wrapped& wrapper = wrapped(self);
    int32_t status = wrapper.inner->infoGetColumnCounts(wrapper.inner, serviceName, inputCount, outputCount);
    wrapper.described.clear();
    wrapper.inputCount = status == 0 && inputCount != nullptr ? *inputCount : -1;
    wrapper.outputNames.clear();
    wrapper.outputCount = status == 0 && outputCount != nullptr ? *outputCount : -1;
    return status;
}

int32_t infoGetOutputColumn(Connector* self, int64_t index, const char** name, int32_t* type, int32_t* length) {
    Wrapped& wrapper = wrapped(self);
    int32_t status = wrapper.inner->infoGetOutputColumn(wrapper.inner, index, name, type, length);
    // Only the next expected index is recorded. With a count of 3, indexes 0, 1 and 2 fill the
    // list and the last one offers it; reading 0 again neither adds a name nor offers the list
    // twice.
    bool inOrder = static_cast<int64_t>(wrapper.outputNames.size()) == index;
    if (status == 0 && inOrder && name != nullptr && *name != nullptr) {
        wrapper.outputNames.emplace_back(*name);
        if (wrapper.fields != nullptr && static_cast<int32_t>(wrapper.outputNames.size()) == wrapper.outputCount) {
            wrapper.fields->offerOutputNames(wrapper.outputNames);
        }
    }
    return status;
}

// The operations a block check needs: the rows begun counted, the result
// count checked, and the check's reason given as the connector's error.
int32_t runNewRow(Connector* self) {
    Wrapped& wrapper = wrapped(self);
    int32_t status = wrapper.inner->runNewRow(wrapper.inner);
    // A row the connector refused is not counted, so the check compares against rows really begun.
    if (status == 0) ++wrapper.rowsBegun;
    return status;
}

int32_t runGetRowCount(Connector* self) {
    Wrapped& wrapper = wrapped(self);
    int32_t count = wrapper.inner->runGetRowCount(wrapper.inner);
    // The connector's own failure goes through unchecked, and neither the block number nor the
    // count of begun rows is touched.
    if (count < 0) return count;
    // Numbers blocks from 1 and resets the row count for the next one: five rows begun and four
    // results in the first block give 1, 5, 4. A repeated call would count as a further block with
    // no rows begun, so one call per block is assumed.
    BlockAnswer answer{++wrapper.blocks, std::exchange(wrapper.rowsBegun, 0), count};
    std::optional<std::string> refusal = (*wrapper.checkBlocks)(answer);
    if (!refusal) return count;
    wrapper.refusal = std::move(*refusal);
    // A negative count is how the connector reports failure as well, so the caller goes on to
    // runGetError and finds the refusal there.
    return -1;
}

int32_t runGetError(Connector* self, const char** message, const char** detail) {
    Wrapped& wrapper = wrapped(self);
    // A refusal takes precedence over the inner connector's error, which knows nothing of it. The
    // returned text stays valid until the wrapper is released.
    if (wrapper.refusal.empty()) {
        if (wrapper.inner->runGetError == nullptr) return -1;
        return wrapper.inner->runGetError(wrapper.inner, message, detail);
    }
    if (message != nullptr) *message = wrapper.refusal.c_str();
    if (detail != nullptr) *detail = nullptr;
    return 0;
}

int32_t infoGetInputColumn(Connector* self, int64_t index, const char** name, int32_t* type, int32_t* length) {
    Wrapped& wrapper = wrapped(self);
    int32_t status = wrapper.inner->infoGetInputColumn(wrapper.inner, index, name, type, length);
    bool inOrder = static_cast<int64_t>(wrapper.described.size()) == index;
    if (status == 0 && inOrder && name != nullptr && *name != nullptr && type != nullptr && length != nullptr) {
        wrapper.described.push_back(ServiceField{*name, *type, *length});
        // Works as for the output columns, but offers the type and length along with each name,
        // once all the input fields are in.
        if (wrapper.fields != nullptr && static_cast<int32_t>(wrapper.described.size()) == wrapper.inputCount) {
            wrapper.fields->offer(wrapper.described);
        }
    }
    return status;
}

// The inner connector goes first, because the pointer to it is in the wrapper. The record is part
// of the wrapper, so self must not be used afterwards.
void release(Connector* self) {
    Wrapped* wrapper = &wrapped(self);
    if (wrapper->inner->release != nullptr) wrapper->inner->release(wrapper->inner);
    delete wrapper;
}

}  // namespace

// The result has to be given back through its release, which frees the wrapper and the inner
// connector together. A null inner gives null, so a failed load looks the same to the host.
Connector* wrapConnector(Connector* inner, const std::function<void()>* onExecution, const FailureWatch* onFailure,
                         ServiceFieldStore* fields, const BlockCheck* checkBlocks,
                         const RetryWatch* onRetries) {
    if (inner == nullptr) return nullptr;
    auto* wrapper = new Wrapped{};
    wrapper->inner = inner;
    wrapper->onExecution = onExecution;
    wrapper->onFailure = onFailure;
    wrapper->fields = fields;
    // An empty function counts as no check, so runGetRowCount can call the check without testing
    // it.
    wrapper->checkBlocks = checkBlocks != nullptr && *checkBlocks ? checkBlocks : nullptr;
    wrapper->onRetries = onRetries;
    Connector& record = wrapper->record;
    record.release = &release;
    forward<&Connector::infoSetTimeout>(record, *inner);
    forward<&Connector::infoSetCredentials>(record, *inner);
    forward<&Connector::infoPrepare>(record, *inner);
    forward<&Connector::infoClose>(record, *inner);
    forward<&Connector::infoGetError>(record, *inner);
    forward<&Connector::runSetTimeout>(record, *inner);
    forward<&Connector::runSetCredentials>(record, *inner);
    forward<&Connector::runPrepare>(record, *inner);
    forward<&Connector::runDefineInput>(record, *inner);
    forward<&Connector::runNewRow>(record, *inner);
    forward<&Connector::runSetValue>(record, *inner);
    forward<&Connector::runGetError>(record, *inner);
    forward<&Connector::runGetRowCount>(record, *inner);
    forward<&Connector::runGetValue>(record, *inner);
    forward<&Connector::runClose>(record, *inner);
    forward<&Connector::useIntegratedAuth>(record, *inner);
    forward<&Connector::runGetRetries>(record, *inner);
    if (inner->infoOpen != nullptr) record.infoOpen = &infoOpen;
    if (inner->infoGetServerVersion != nullptr) record.infoGetServerVersion = &infoGetServerVersion;
    if (inner->runOpen != nullptr) record.runOpen = &runOpen;
    if (inner->infoGetColumnCounts != nullptr) record.infoGetColumnCounts = &infoGetColumnCounts;
    if (inner->infoGetInputColumn != nullptr) record.infoGetInputColumn = &infoGetInputColumn;
    if (inner->runExecute != nullptr) record.runExecute = &runExecute;
    if (inner->runExecuteWithMacros != nullptr) record.runExecuteWithMacros = &runExecuteWithMacros;
    if (inner->infoGetOutputColumn != nullptr) record.infoGetOutputColumn = &infoGetOutputColumn;
    // Replaces the plain forwards set above and so has to follow them. The three go in together:
    // the check needs both counts, and a refusal needs runGetError to explain it, even where the
    // inner connector has none.
    if (wrapper->checkBlocks != nullptr && inner->runNewRow != nullptr && inner->runGetRowCount != nullptr) {
        record.runNewRow = &runNewRow;
        record.runGetRowCount = &runGetRowCount;
        record.runGetError = &runGetError;
    }
    return &record;
}

CountingConnectors::CountingConnectors(zxhost::Host& host, std::function<void()> onExecution, ConnectorLoader loader)
    : host_(host), onExecution_(std::move(onExecution)), loader_(std::move(loader)) {
    libraries_.enableLibraries(true);
    for (const std::u32string& name : connectorNames) {
        // The factory captures this, so the object must stay at its address while registered; the
        // destructor removes the factories again.
        host_.extensions().registerFactory(name, [this, name](void* context) { return make(name, context); });
    }
}

CountingConnectors::~CountingConnectors() {
    for (const std::u32string& name : connectorNames) host_.extensions().unregisterFactory(name);
}

Connector* CountingConnectors::make(const std::u32string& name, void* context) {
    Connector* inner = nullptr;
    // A loader given to the constructor takes the place of the libraries altogether: when it
    // returns null, they are not tried.
    if (loader_) {
        inner = loader_(name, context);
    } else {
        std::string failure;
        inner = libraries_.load(reinterpret_cast<const uint32_t*>(name.data()), static_cast<int64_t>(name.size()),
                                context, failure);
        if (inner == nullptr && !failure.empty()) host_.log().logHostLine(3, failure);
    }
    // The callbacks are passed by address and looked at on each call, so one set later still takes
    // effect. The exception is checkBlocks_: whether there is a check is decided here, so it has
    // to be set before the connector is made.
    return wrapConnector(inner, &onExecution_, &onFailure_, &fields_, &checkBlocks_, &onRetries_);
}

}  // namespace zxrun
