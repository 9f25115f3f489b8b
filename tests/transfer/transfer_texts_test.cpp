#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "transfer/transfer_texts.h"

namespace tessam {
namespace {

// A number glued to a word ("máximo100") reads as a typo.
TEST(TransferTexts, NumbersStandApartFromWords) {
    const std::regex glued(R"(([A-Za-z]|\xC3[\xA0-\xBF])[0-9]|[0-9]([A-Za-z]|\xC3[\xA0-\xBF]))");
    for (const char* text : TransferTexts::all) {
        EXPECT_FALSE(std::regex_search(std::string(text), glued)) << text;
    }
    EXPECT_STREQ(TransferTexts::tooManyFiles, "Selecciona como máximo 100 archivos cada vez.");
}

}  // namespace
}  // namespace tessam
