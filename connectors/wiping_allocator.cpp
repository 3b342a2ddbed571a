#include "connectors/wiping_allocator.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace zxconnectors {

void* wipingMalloc(std::size_t size) { return std::malloc(size); }

void wipingFree(void* block) {
    if (block == nullptr) return;
    OPENSSL_cleanse(block, malloc_usable_size(block));
    std::free(block);
}

// Never grows a block in place through realloc: the old block, which may
// move, is wiped before it is given back.
void* wipingRealloc(void* block, std::size_t size) {
    if (block == nullptr) return std::malloc(size);
    if (size == 0) {
        wipingFree(block);
        return nullptr;
    }
    std::size_t held = malloc_usable_size(block);
    if (size <= held) return block;
    void* larger = std::malloc(size);
    if (larger == nullptr) return nullptr;  // the old block stays the caller's, as with realloc
    std::memcpy(larger, block, held);
    wipingFree(block);
    return larger;
}

char* wipingStrdup(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void* wipingCalloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace zxconnectors
