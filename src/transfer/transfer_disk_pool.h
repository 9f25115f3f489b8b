#pragma once

#include "base/io_pool.h"

namespace tessam {

// The threads behind the readers' and writers' queues. A flush of a large
// file, or a slow USB stick, may hold a thread for seconds; here it never
// holds one of the threads that run the links.
class TransferDiskPool {
public:
    static IoPool& shared();
};

}  // namespace tessam
