#include "platform/heap/heap_release.h"

#include <malloc.h>

namespace tessam {

void HeapRelease::returnFreedMemory() {
#if defined(__GLIBC__)
    // Trims every arena, not only the main one, and releases free pages in
    // their middle too.
    malloc_trim(0);
#endif
}

}  // namespace tessam
