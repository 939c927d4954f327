#include "base/Allocator.h"

#include <malloc.h>

namespace orvanta::base {

namespace {

// Contention on so few arenas is negligible: the host allocates a few blocks a frame.
constexpr int kArenas = 2;
// Below any picture buffer (a 1080p NV12 picture is 3 MB, x264's own frames more), above most
// encoded frames, which come and go sixty times a second. Set, it also stops glibc from raising it
// to the size of each such block freed, which is what kept picture buffers in the arenas.
constexpr int kMappedFromBytes = 1 << 20;

}  // namespace

void boundAllocatorHoard() {
    ::mallopt(M_ARENA_MAX, kArenas);
    ::mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
}

void releaseFreeMemory() { ::malloc_trim(0); }

}  // namespace orvanta::base
