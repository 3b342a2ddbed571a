// The connectors zxrun hands to the module: each one wraps the real
// connector in a record that forwards every operation unchanged and, after
// each runExecute or runExecuteWithMacros, reports an executed block.
//
// CountingConnectors registers a factory under each connector name
// ("jwcnx", "jwcnxssl", "jwcnxwln") in the host's extension registry; the
// factory loads the real connector (by default the library lib<name>.so, as
// the host's own loader finds it) and wraps it. When nothing can be loaded,
// the reason goes to the host log and the module sees no connector.
//
// When opening a connection or reading the server's version fails, the
// module logs only that it failed; the wrapper asks the connector why
// (infoGetError, runGetError) and hands the reason to onFailure, so that
// zxrun can show what the host's log does not (a certificate not trusted,
// a host name that does not match).
//
// The service's input fields, as the connector describes them to the
// procedure, are offered to a ServiceFieldStore, and so are its outputs' names.
//
// With a block check (--keep), the wrapper counts the rows begun on each
// block and, when the block's result count is read, hands both to the
// check before any result is read: a refused block reads as a failed count
// (the procedure ends the run), and runGetError gives the check's reason.
//
// After each execution, before the executed block is reported, the wrapper
// asks a connector that counts them (runGetRetries) for the execution's
// resends, and hands those of a block sent again to onRetries: the counts
// cross the boundary as an operation of the record, and the module, which
// does not know it, sees the record as ever.
#ifndef ZXRUN_COUNTING_CONNECTOR_H
#define ZXRUN_COUNTING_CONNECTOR_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/extension_registry.h"
#include "host/host.h"
#include "platform/connector.h"
#include "tools/retry_counts.h"
#include "tools/service_fields.h"

namespace zxrun {

using ConnectorLoader = std::function<Connector*(const std::u32string& name, void* context)>;

// "MESSAGE: DETAIL", "MESSAGE", or "" when the connector gives no message.
using FailureWatch = std::function<void(const std::string& reason)>;
// The resends of an execution that had any.
using RetryWatch = std::function<void(const BlockRetries& retries)>;

// One block as the connector saw it, once its results were counted.
struct BlockAnswer {
    int64_t block = 0;         // from 1, in the connector's life (one procedure call)
    int32_t rowsSent = 0;      // rows begun on the block (runNewRow)
    int32_t rowsAnswered = 0;  // its result rows (runGetRowCount)
};

// Why a block's results are refused; nothing to let them be read.
using BlockCheck = std::function<std::optional<std::string>(const BlockAnswer&)>;

// A record forwarding to inner, which it owns: its release releases inner.
// onExecution (not owned) is called after every execution, onFailure (not
// owned; may be null) with the reason of a failed open or version read.
// fields (not owned; may be null) is offered the input fields once all are
// described. checkBlocks (not owned; may be null: every block's results are
// read) is asked about each block's results before they are read.
// onRetries (not owned; may be null) is given an execution's resends
// before onExecution is called.
Connector* wrapConnector(Connector* inner, const std::function<void()>* onExecution,
                         const FailureWatch* onFailure = nullptr, ServiceFieldStore* fields = nullptr,
                         const BlockCheck* checkBlocks = nullptr, const RetryWatch* onRetries = nullptr);

class CountingConnectors {
public:
    // Without a loader, the connector libraries are loaded.
    CountingConnectors(zxhost::Host& host, std::function<void()> onExecution, ConnectorLoader loader = {});
    ~CountingConnectors();
    CountingConnectors(const CountingConnectors&) = delete;
    CountingConnectors& operator=(const CountingConnectors&) = delete;

    // Set before the procedure is called: the reasons of failed opens and
    // version reads (called on the thread of the call that failed).
    void watchFailures(FailureWatch onFailure) { onFailure_ = std::move(onFailure); }
    // Set before the procedure is called: every block's results are checked
    // (called on the thread of the call the block is of).
    void checkBlocks(BlockCheck check) { checkBlocks_ = std::move(check); }
    // Set before the procedure is called: the resends of every execution
    // that had any (called on the thread of its call).
    void watchRetries(RetryWatch onRetries) { onRetries_ = std::move(onRetries); }
    // Opens the connector library of the name (as "jwcnx") ahead of the
    // first call's load, in the registry the calls load from; any thread.
    // Silent: the call's load says what fails. Nothing with a loader.
    void preload(const std::string& library) noexcept {
        if (!loader_) libraries_.preload(library);
    }
    // The input fields of the service, once a call has read them.
    const ServiceFieldStore& serviceFields() const noexcept { return fields_; }

private:
    Connector* make(const std::u32string& name, void* context);

    zxhost::Host& host_;
    std::function<void()> onExecution_;
    FailureWatch onFailure_;
    BlockCheck checkBlocks_;
    RetryWatch onRetries_;
    ServiceFieldStore fields_;
    ConnectorLoader loader_;
    zxhost::ExtensionRegistry libraries_;
};

}  // namespace zxrun

#endif
