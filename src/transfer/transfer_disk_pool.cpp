#include "transfer/transfer_disk_pool.h"

namespace tessam {

IoPool& TransferDiskPool::shared() {
    // One reader or one writer runs at a time; the second thread serves the
    // cancelled one's last job while a new transfer starts.
    static IoPool pool(2);
    return pool;
}

}  // namespace tessam
