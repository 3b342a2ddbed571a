/*
 * Cuts the rows into contiguous ranges, each starting where the one before it ended, so that no
 * row is left out or sent twice.
 */
#include "connectors/block_parts.h"

#include <algorithm>

namespace zxconnectors {

std::vector<RowRange> partsOf(std::size_t rows, int connections, std::size_t minimumRows) {
    std::size_t byRows = minimumRows == 0 ? rows : (rows + minimumRows - 1) / minimumRows;
    std::size_t count = std::max<std::size_t>(1, std::min(static_cast<std::size_t>(std::max(connections, 1)), byRows));
    std::vector<RowRange> parts;
    parts.reserve(count);
    std::size_t first = 0;
    for (std::size_t part = 0; part < count; ++part) {
        // 1000 rows over 3 parts: 334, 333, 333.
        std::size_t size = rows / count + (part < rows % count ? 1 : 0);
        parts.push_back(RowRange{first, size});
        first += size;
    }
    return parts;
}

}  // namespace zxconnectors
