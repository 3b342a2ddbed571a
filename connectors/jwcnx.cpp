// libjwcnx.so, the plain connector: HTTP, or HTTPS when the URL says https://.
#include "platform/connector.h"
#include "connectors/service_connector.h"

extern "C" __attribute__((visibility("default"))) Connector* zxConnectorCreate(void* context) {
    return zxconnectors::createConnector(zxconnectors::ConnectorKind::plain, context);
}
