#pragma once

namespace tessam {

// Gives the pages glibc's allocator holds free back to the system. Freed
// memory stays with the process otherwise: at the top of the main heap and
// in the arena of every thread that freed it (a session's capture, codec and
// play-out threads each have one), where an ended session's pictures and
// codec buffers would keep tens of megabytes resident. Any thread; it walks
// every arena under its lock, so it belongs after a teardown, not in a loop.
class HeapRelease {
public:
    static void returnFreedMemory();
};

}  // namespace tessam
