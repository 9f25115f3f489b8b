#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <cstdlib>
#include <future>

#include "base/io_pool.h"
#include "base/sha256.h"

namespace tessam {
namespace {

// OpenSSL first used on a pool's thread keeps state for that thread, freed
// when the thread ends, but only while OpenSSL's own exit handler has not run
// yet. A pool that lives until the program exits must therefore end its
// threads before that handler. Under LeakSanitizer the state would otherwise
// be reported at exit and the child would not exit cleanly.
TEST(IoPoolDeathTest, OpenSslStateOfAPoolThreadIsFreedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static IoPool pool(1);
            std::promise<Sha256::Digest> digest;
            asio::post(pool.context(), [&digest] { digest.set_value(Sha256::digest(ByteView())); });
            if (Sha256::hex(digest.get_future().get()).size() != 64) std::exit(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessam
