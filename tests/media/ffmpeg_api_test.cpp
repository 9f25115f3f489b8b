#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "media/ffmpeg_api.h"

namespace tessam {
namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

// A session's codec libraries (some fifty, with what they bring) do not stay
// mapped once its last decoder, encoder or converter has gone.
TEST(FFmpegApi, TheCodecLibrariesCloseWithTheirLastHolderAndOpenAgain) {
    ASSERT_FALSE(mapped("libavcodec.so"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            const auto first = FFmpegApi::load();
            const auto second = FFmpegApi::load();
            ASSERT_TRUE(first);
            EXPECT_EQ(first, second);
            EXPECT_TRUE(mapped("libavcodec.so"));
            EXPECT_NE(first->avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
        }
#ifndef TESSAM_KEEP_LIBRARIES_LOADED
        EXPECT_FALSE(mapped("libavcodec.so"));
#endif
    }
}

}  // namespace
}  // namespace tessam
