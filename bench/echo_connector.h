// An in-process connector that returns every row it is given, unchanged:
// output field c of result row k is the value set for input field c of row k.
// It keeps the values of one block in one growing buffer, so it costs what a
// fast connector would, and nothing more.
#ifndef ZXBENCH_ECHO_CONNECTOR_H
#define ZXBENCH_ECHO_CONNECTOR_H

#include <string>
#include <vector>

#include "host/extension_registry.h"

namespace zxbench {

struct EchoField {
    std::string name;
    int32_t type;
    int32_t length;
};

// A factory making echo connectors for a service of the given fields (its
// outputs are the same fields).
zxhost::ConnectorFactory echoConnectorFactory(std::vector<EchoField> fields);

}  // namespace zxbench

#endif
