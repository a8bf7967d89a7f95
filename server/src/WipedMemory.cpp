#include "WipedMemory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <sodium.h>

namespace {

void WipeBlock(void* block) {
    if (block != nullptr) sodium_memzero(block, malloc_usable_size(block));
}

void* Allocate(std::size_t size, const char*, int) { return std::malloc(size); }

// A block that moves is wiped where it was.
void* Reallocate(void* block, std::size_t size, const char*, int) {
    if (block == nullptr) return std::malloc(size);
    const std::size_t had = malloc_usable_size(block);
    if (size <= had) return block;
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, had);
    WipeBlock(block);
    std::free(block);
    return moved;
}

void Free(void* block, const char*, int) {
    WipeBlock(block);
    std::free(block);
}

}  // namespace

// The standard library's operator new takes its blocks from malloc, and its other forms of
// delete (arrays, sized, nothrow) end here; the aligned forms are left as they are (nothing of
// a client's passes through them).
void operator delete(void* block) noexcept {
    WipeBlock(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace plexaro::server {

bool WipeOpenSslMemory() { return CRYPTO_set_mem_functions(Allocate, Reallocate, Free) == 1; }

}  // namespace plexaro::server
