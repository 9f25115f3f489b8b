#include "platform/heap/heap_release.h"

#include <malloc.h>

namespace tessam {

namespace {

// Above the codecs' and the transfer's working blocks, below a picture.
constexpr int largeBlock = 1024 * 1024;

}  // namespace

void HeapRelease::keepLargeBlocksApart() {
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising the arenas' trim
    // threshold with it.
    mallopt(M_MMAP_THRESHOLD, largeBlock);
#endif
}

void HeapRelease::returnFreedMemory() {
#if defined(__GLIBC__)
    // Trims every arena, not only the main one, and releases free pages in
    // their middle too.
    malloc_trim(0);
#endif
}

}  // namespace tessam
