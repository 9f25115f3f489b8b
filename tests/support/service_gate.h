#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Tests that need a test service (TESSAM_TEST_DISPLAY, TESSAM_TEST_PULSE, set
// by scripts/with-test-services) fail without it on CI and skip elsewhere.
#define TESSAM_REQUIRE_SERVICE(variable)                                                 \
    do {                                                                                 \
        if (!std::getenv(variable)) {                                                    \
            const char* ci = std::getenv("CI");                                          \
            if (ci && std::string(ci) == "true") {                                       \
                FAIL() << variable << " is not set: the test service did not come up";   \
            }                                                                            \
            GTEST_SKIP() << variable << " is not set; run inside scripts/with-test-services"; \
        }                                                                                \
    } while (false)
