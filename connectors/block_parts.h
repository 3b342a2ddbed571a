// How a block is cut into the parts that go to the server at once, each on a
// connection of its own: P = min(connections, ceil(rows / partMinimumRows))
// contiguous parts, in row order, of near-equal size (the first rows % P
// parts hold one row more). A block of up to partMinimumRows rows goes
// whole, as does a block of no rows: below some size a request costs more in
// its own overhead (headers, a thread's hand-over, a reply of its own) than
// sending its rows beside the others saves.
#ifndef ZXCONNECTORS_BLOCK_PARTS_H
#define ZXCONNECTORS_BLOCK_PARTS_H

#include <cstddef>
#include <vector>

#include "connectors/transport.h"

namespace zxconnectors {

// The rows a part stands for in the count of parts (docs/protocol.md,
// "Blocks in flight", says how it was chosen).
inline constexpr std::size_t partMinimumRows = 256;

// At least one part, however few the rows or connections.
std::vector<RowRange> partsOf(std::size_t rows, int connections, std::size_t minimumRows = partMinimumRows);

}  // namespace zxconnectors

#endif
