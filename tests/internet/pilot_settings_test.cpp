// The private settings file of the internet link: what it may be and hold.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internet/pilot_settings.h"

namespace tessam {
namespace {

// Holds both '-' and '_', the two characters in which URL-safe base64 differs from the standard
// alphabet.
const std::string key = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 allowed characters
const std::string endpoint = "https://rendezvous.example.org/remote-tessam/api.php";

// `extra` lands just before the closing brace, so it has to bring its own leading comma, as in
// `,"relayEnabled":false`.
std::string settingsJson(const std::string& extra = "") {
    return R"({"endpoint":")" + endpoint + R"(","pilotKey":")" + key + "\"" + extra + "}";
}

class PilotSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tessam-pilot-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string write(const std::string& name, const std::string& contents) {
        const auto path = directory + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed to a reader.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    // The settings padded with trailing spaces to exactly `size` bytes.
    std::string ofSize(std::size_t size) {
        auto text = settingsJson();
        // JSON allows trailing blanks, so padding changes the size and not the meaning. A size
        // below the length of the text would cut the JSON short.
        text.resize(size, ' ');
        return write("settings.json", text);
    }

    std::string directory;
};

TEST_F(PilotSettingsFile, ReadsFilesOfOneTo8192Bytes) {
    // 8,192 bytes is the largest size accepted. The same settings with one more blank are refused
    // below, so size alone decides there.
    const auto read = PilotSettings::read(ofSize(8'192));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->endpoint, endpoint);
    EXPECT_EQ(read->pilotKey, key);
    EXPECT_TRUE(read->relayEnabled);
    EXPECT_FALSE(PilotSettings::read(ofSize(8'193)));
    EXPECT_FALSE(PilotSettings::read(write("empty.json", "")));
    // One byte is within the size range, so this refusal comes from the contents: a lone brace is
    // not complete JSON.
    EXPECT_FALSE(PilotSettings::read(write("one.json", "{")));
}

TEST_F(PilotSettingsFile, RefusesWhatIsNotARegularFile) {
    EXPECT_FALSE(PilotSettings::read(directory));
    EXPECT_FALSE(PilotSettings::read(directory + "/missing.json"));
    const auto fifo = directory + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(PilotSettings::read(fifo));  // answers without waiting for a writer
    // A device that never reaches an end of file; reading it to the end would not return.
    EXPECT_FALSE(PilotSettings::read("/dev/zero"));
    // A link to a good file is followed.
    const auto target = write("real.json", settingsJson());
    std::filesystem::create_symlink(target, directory + "/link.json");
    EXPECT_TRUE(PilotSettings::read(directory + "/link.json"));
}

struct SettingsCase {
    const char* name;
    std::string json;
    std::optional<bool> relay;  // none: refused
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class PilotSettingsContents : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(PilotSettingsContents, AreAcceptedOrRefused) {
    const auto& c = GetParam();
    const auto read = PilotSettings::decode(asBytes(c.json));
    // Has to be an ASSERT: if settings were read where a refusal is expected, going on would
    // dereference an empty `c.relay`.
    ASSERT_EQ(read.has_value(), c.relay.has_value());
    if (read) EXPECT_EQ(read->relayEnabled, *c.relay);
}

// Texts are pasted in without JSON escaping, so they must not contain quotes or backslashes.
std::string with(const std::string& endpointText, const std::string& keyText) {
    return R"({"endpoint":")" + endpointText + R"(","pilotKey":")" + keyText + "\"}";
}

// Most refused cases change one thing in good settings. The key with non-ASCII text drops two
// characters and adds a two-byte letter, 41 + 2 = 43 bytes, so its length is right and only its
// characters are wrong. The standard base64 key also keeps 43 characters. A null relay flag counts
// as absent and gives true, while a flag of the wrong type refuses the whole file.
INSTANTIATE_TEST_SUITE_P(
    Files, PilotSettingsContents,
    ::testing::Values(
        SettingsCase{"relayAbsent", settingsJson(), true},
        SettingsCase{"relayFalse", settingsJson(R"(,"relayEnabled":false)"), false},
        SettingsCase{"relayTrue", settingsJson(R"(,"relayEnabled":true)"), true},
        SettingsCase{"relayNull", settingsJson(R"(,"relayEnabled":null)"), true},
        SettingsCase{"relayAsText", settingsJson(R"(,"relayEnabled":"false")"), std::nullopt},
        SettingsCase{"unknownKeys", settingsJson(R"(,"other":[1])"), true},
        SettingsCase{"standardBase64Key", with(endpoint, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ+/01234"), std::nullopt},
        SettingsCase{"key42", with(endpoint, key.substr(1)), std::nullopt},
        SettingsCase{"key44", with(endpoint, key + "A"), std::nullopt},
        SettingsCase{"keyWithNonAscii", with(endpoint, key.substr(2) + "\xC3\xB1"), std::nullopt},
        SettingsCase{"plainHttp", with("http://rendezvous.example.org/remote-tessam/api.php", key), std::nullopt},
        SettingsCase{"loopbackHttp", with("http://127.0.0.1:8080/remote-tessam/api.php", key), std::nullopt},
        SettingsCase{"query", with(endpoint + "?a=b", key), std::nullopt},
        SettingsCase{"bareQuery", with(endpoint + "?", key), std::nullopt},
        SettingsCase{"notPhp", with("https://rendezvous.example.org/remote-tessam/api", key), std::nullopt},
        SettingsCase{"otherPort", with("https://rendezvous.example.org:8443/remote-tessam/api.php", key), std::nullopt},
        SettingsCase{"missingKey", R"({"endpoint":")" + endpoint + "\"}", std::nullopt},
        SettingsCase{"missingEndpoint", R"({"pilotKey":")" + key + "\"}", std::nullopt},
        SettingsCase{"keyAsNumber", R"({"endpoint":")" + endpoint + R"(","pilotKey":5})", std::nullopt},
        SettingsCase{"array", "[]", std::nullopt}, SettingsCase{"notJson", "endpoint=x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
