/*
 * Checks how ComputerName reads PRETTY_HOSTNAME out of text, and that localizedName prefers the
 * name in the file and falls back to the host name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/host/computer_name.h"

namespace tessam {
namespace {

TEST(ComputerName, PrettyHostnameForms) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    // Quotes are removed, backslash escapes resolved even outside quotes, and the last assignment
    // wins. An empty value, an unclosed quote or a longer key gives no name at all, not an empty
    // or partial one.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Estudio\n", "Estudio"},
        {"PRETTY_HOSTNAME=\"Portátil de Ana\"\n", "Portátil de Ana"},
        {"PRETTY_HOSTNAME='Sala 2'\n", "Sala 2"},
        {"PRETTY_HOSTNAME=\"Dice \\\"hola\\\" \\\\ fin\"\n", "Dice \"hola\" \\ fin"},
        {"PRETTY_HOSTNAME=Sala\\ 3\n", "Sala 3"},
        {"ICON_NAME=computer-laptop\nCHASSIS=laptop\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"sin cierre\n", std::nullopt},
        {"PRETTY_HOSTNAME=Primero\nPRETTY_HOSTNAME=Segundo\n", "Segundo"},
        {"  PRETTY_HOSTNAME=\"Con sangría\"  \r\n", "Con sangría"},
        {"XPRETTY_HOSTNAME=otro\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ComputerName::prettyHostname(c.text), c.name) << c.text;
}

TEST(ComputerName, FileFirstThenHostName) {
    auto path = std::filesystem::temp_directory_path() / ("tessam-machine-info-" + std::to_string(::getpid()));
    // The stream is a temporary, so the text is flushed and the file closed before the next line
    // reads it.
    std::ofstream(path) << "PRETTY_HOSTNAME=\"Mesa de edición\"\n";
    EXPECT_EQ(ComputerName::localizedName(path.string()), "Mesa de edición");
    std::filesystem::remove(path);

    char host[256] = {};
    // One byte is held back from the zeroed buffer, so the name stays terminated even when it is
    // cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    auto fallback = ComputerName::localizedName(path.string());  // the file is gone now
    if (host[0] != '\0') {
        EXPECT_EQ(fallback, std::string(host));
    } else {
        EXPECT_EQ(fallback, std::nullopt);
    }
}

}  // namespace
}  // namespace tessam
