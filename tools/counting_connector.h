// The connectors zxrun hands to the module: each one wraps the real
// connector in a record that forwards every operation unchanged and, after
// each runExecute or runExecuteWithMacros, reports an executed block.
//
// CountingConnectors registers a factory under each connector name
// ("jwcnx", "jwcnxssl", "jwcnxwln") in the host's extension registry; the
// factory loads the real connector (by default the library lib<name>.so, as
// the host's own loader finds it) and wraps it. When nothing can be loaded,
// the reason goes to the host log and the module sees no connector.
#ifndef ZXRUN_COUNTING_CONNECTOR_H
#define ZXRUN_COUNTING_CONNECTOR_H

#include <functional>
#include <string>

#include "host/extension_registry.h"
#include "host/host.h"
#include "platform/connector.h"

namespace zxrun {

using ConnectorLoader = std::function<Connector*(const std::u32string& name, void* context)>;

// A record forwarding to inner, which it owns: its release releases inner.
// onExecution (not owned) is called after every execution.
Connector* wrapConnector(Connector* inner, const std::function<void()>* onExecution);

class CountingConnectors {
public:
    // Without a loader, the connector libraries are loaded.
    CountingConnectors(zxhost::Host& host, std::function<void()> onExecution, ConnectorLoader loader = {});
    ~CountingConnectors();
    CountingConnectors(const CountingConnectors&) = delete;
    CountingConnectors& operator=(const CountingConnectors&) = delete;

private:
    Connector* make(const std::u32string& name, void* context);

    zxhost::Host& host_;
    std::function<void()> onExecution_;
    ConnectorLoader loader_;
    zxhost::ExtensionRegistry libraries_;
};

}  // namespace zxrun

#endif
