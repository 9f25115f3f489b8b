#pragma once

namespace tessam {

// What glibc's allocator keeps of freed memory. By default it keeps a lot:
// once a large block has been freed it serves blocks up to that size (a
// picture is 8 MB) from its arenas instead of mapping them, and keeps up to
// twice that free at the top of every thread's arena, where no trim reaches.
// A session's capture, codec and play-out threads each have an arena, so an
// ended session's pictures and codec buffers would stay resident.
class HeapRelease {
public:
    // Large blocks are always mapped on their own, so freeing one gives it
    // back at once, and the top of every arena is trimmed as it frees. Call
    // once, at start, before other threads allocate.
    static void keepLargeBlocksApart();

    // Gives the free pages inside every arena back to the system. Any
    // thread; it walks every arena under its lock, so it belongs after a
    // teardown, not in a loop.
    static void returnFreedMemory();
};

}  // namespace tessam
