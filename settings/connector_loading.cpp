// Choosing, loading and releasing the service connector. Which of the three
// connector extensions is loaded follows the "zxsrvprotocol" key of the
// option string and whether the caller asks for TLS.
#include <cstddef>

#include "platform/host.h"
#include "platform/pool.h"
#include "platform/text_literal.h"
#include "settings/options.h"
#include "zxsrv.h"

namespace {

// Pairs a connector's extension name with its length, so that load can serve all three connectors
// without measuring a name at run time.
struct ConnectorName {
    const uint32_t* name;  // UTF-32, with a terminating zero unit
    int64_t characters;
    bool takesContext;     // whether loadExtension gets extensionContext or 0
};

constexpr uint32_t basicName[] = {'j', 'w', 'c', 'n', 'x', 0};
constexpr uint32_t tlsName[] = {'j', 'w', 'c', 'n', 'x', 's', 's', 'l', 0};
constexpr uint32_t wirelineName[] = {'j', 'w', 'c', 'n', 'x', 'w', 'l', 'n', 0};

// Derives the length from the array's size, less the terminating zero: basicName has 6 units and
// gives 5 characters, tlsName has 9 and gives 8. The name is kept as a pointer, so the array must
// outlive the result.
template <std::size_t Size>
constexpr ConnectorName connectorNamed(const uint32_t (&name)[Size], bool takesContext) {
    return ConnectorName{name, static_cast<int64_t>(Size - 1), takesContext};
}

constexpr ConnectorName basicConnector = connectorNamed(basicName, true);
constexpr ConnectorName tlsConnector = connectorNamed(tlsName, true);
constexpr ConnectorName wirelineConnector = connectorNamed(wirelineName, false);
constexpr zxsrv::TextLiteral integratedAuthKey = "iwa";

// Null when there is no host kernel to load from; otherwise the result is whatever the host's
// loader returns.
Connector* load(const ConnectorName& connector) {
    HostKernelHandle* kernel = zxsrv::host::kernel();
    if (kernel == nullptr) return nullptr;
    void* context = connector.takesContext ? kernel->extensionContext : nullptr;
    return zxsrv::host::loadExtension(kernel, connector.name, connector.characters, context);
}

void releaseObject(Connector* object) {
    if (object != nullptr) object->release(object);
}

}  // namespace

// Without the protocol key, useTls decides, and only the exact value 1 selects TLS. With the key,
// useTls is ignored.
extern "C" Connector* zxsrvLoadExt(ConnectorExtras** extras, int16_t useTls) {
    if (extras != nullptr) *extras = nullptr;
    zxsrv::OptionValue protocol = zxsrv::readProtocolOption();
    if (!protocol.found) return load(useTls == 1 ? tlsConnector : basicConnector);
    if (protocol.is("wireline")) return load(wirelineConnector);
    if (protocol.is("soap")) {
        // "soap" tries the TLS connector first and falls back to the basic one if that does not
        // load.
        Connector* connector = load(tlsConnector);
        return connector != nullptr ? connector : load(basicConnector);
    }
    // A protocol value that is set but matches neither word loads nothing, so the caller gets null
    // and not a default connector.
    return nullptr;
}

extern "C" int32_t zxsrvCheckAndLoadIWA(Connector* connector) {
    if (zxsrv::readProtocolOption().is("wireline")) return 0;
    int32_t length = 0;
    // A null buffer asks for the value's length alone, so what counts is that the value is not
    // empty, not what it says.
    if (getZxOption(integratedAuthKey.text, integratedAuthKey.length, nullptr, &length) != 0 || length == 0) return 0;
    if (connector == nullptr) return 0;
    return connector->useIntegratedAuth(connector);
}

// Releases the two objects held by extras before freeing extras itself, since their pointers are
// read from it; the connector goes last. Each part may be null.
extern "C" int32_t zxsrvUnloadExt(Connector* connector, ConnectorExtras* extras) {
    if (extras != nullptr) {
        releaseObject(extras->first);
        releaseObject(extras->second);
        zxsrv::poolFree(extras);
    }
    releaseObject(connector);
    return 0;
}
