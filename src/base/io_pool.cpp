#include "base/io_pool.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tessam {

IoPool::IoPool(unsigned threads) : work_(asio::make_work_guard(context_)) {
    // OpenSSL's exit handler must run after the pool's threads have ended, so
    // it has to be registered before the pool exists. Asking for no option
    // would return at once without registering it.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

IoPool::~IoPool() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
}

IoPool& IoPool::shared() {
    static IoPool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    return pool;
}

}  // namespace tessam
