// The allocator libcurl is given: every block is wiped before it goes back
// to the heap. libcurl builds each request in buffers of its own, the
// Authorization header with its credentials included, and frees them
// unwiped; through these functions nothing it held stays readable in freed
// memory after the run.
#ifndef ZXCONNECTORS_WIPING_ALLOCATOR_H
#define ZXCONNECTORS_WIPING_ALLOCATOR_H

#include <cstddef>

namespace zxconnectors {

void* wipingMalloc(std::size_t size);
void wipingFree(void* block);
void* wipingRealloc(void* block, std::size_t size);
char* wipingStrdup(const char* text);
void* wipingCalloc(std::size_t count, std::size_t size);

}  // namespace zxconnectors

#endif
