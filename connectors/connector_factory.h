/*
 * What a connector extension exports: one factory. The host loads
 * lib<name>.so and calls it with the context loadExtension received; the
 * connector it returns belongs to the caller until its release operation.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXCONNECTORS_CONNECTOR_FACTORY_H
#define ZXCONNECTORS_CONNECTOR_FACTORY_H

#include "platform/connector.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZX_CONNECTOR_FACTORY_NAME "zxConnectorCreate"
typedef Connector* (*ConnectorFactoryFunction)(void* context);

#ifdef __cplusplus
}
#endif

#endif
