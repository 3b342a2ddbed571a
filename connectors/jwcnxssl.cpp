// libjwcnxssl.so, the TLS connector: HTTPS always.
#include "platform/connector.h"
#include "connectors/service_connector.h"

extern "C" __attribute__((visibility("default"))) Connector* zxConnectorCreate(void* context) {
    return zxconnectors::createConnector(zxconnectors::ConnectorKind::tls, context);
}
