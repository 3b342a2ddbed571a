// What the connector checks of a block's results before it hands them to the
// module, beyond what decoding the reply checked:
//
// - no value holds a NUL character: the host takes values as C texts, which
//   would end at the NUL and lose the rest without a word;
// - a service whose description says it answers one row per input row has
//   answered this block with as many result rows as it was sent.
//
// Either failure is a reply that cannot be understood (status 1), whose
// detail names the output field and row, or the block and both counts.
#ifndef ZXCONNECTORS_RESULT_CHECKS_H
#define ZXCONNECTORS_RESULT_CHECKS_H

#include <cstddef>
#include <string>

#include "connectors/outcome.h"
#include "protocol/messages.h"

namespace zxconnectors {

// results has one column per output field of the description, in its order.
Outcome checkResults(const zxprotocol::ValueTable& results, const zxprotocol::ServiceDescription& description,
                     std::size_t inputRows, const std::string& blockId);

}  // namespace zxconnectors

#endif
