// One stand-in host for a whole fuzzing run, anchored in the module.
#ifndef ZXFUZZ_FUZZ_HOST_H
#define ZXFUZZ_FUZZ_HOST_H

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "zxsrv.h"

namespace zxfuzz {

inline zxhost::Host& fuzzHost() {
    static zxhost::Host* host = [] {
        auto* made = new zxhost::Host();
        mcn_main(made->gcb(), nullptr);
        return made;
    }();
    return *host;
}

// A finding: blocks left in the pool after an input was handled.
inline void requireEmptyPool() {
    zxhost::MemoryPool& pool = fuzzHost().pool();
    if (pool.blocksInUse() != 0 || pool.invalidReleases() != 0) {
        std::fprintf(stderr, "pool: %lld blocks in use, %lld invalid releases\n%s",
                     static_cast<long long>(pool.blocksInUse()), static_cast<long long>(pool.invalidReleases()),
                     pool.leakReport().c_str());
        std::abort();
    }
}

}  // namespace zxfuzz

#endif
