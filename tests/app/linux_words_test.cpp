// Every text the views and the controller can show speaks of this Linux
// computer: no text names macOS, a Mac (beyond the two fallback computer
// names), the Finder, the Llavero, the ⌘ key or the Opción key. The texts are
// read from the sources themselves, so a text shown only in a rare state is
// walked as well as the ones on screen.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tessam {
namespace {

// The string literals of a C++ or QML source, comments left out. Literals
// that follow each other with only blanks between are one text, as the
// compiler joins them.
std::vector<std::string> literals(const std::string& source) {
    std::vector<std::string> texts;
    bool joinNext = false;
    std::size_t i = 0;
    const std::size_t n = source.size();
    while (i < n) {
        const char c = source[i];
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
            continue;
        }
        if (c == 'R' && i + 1 < n && source[i + 1] == '"') {
            const std::size_t open = source.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string end = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const std::size_t close = source.find(end, open + 1);
            if (close == std::string::npos) break;
            texts.push_back(source.substr(open + 1, close - open - 1));
            joinNext = false;
            i = close + end.size();
            continue;
        }
        // A quote after a digit separates thousands (1'000) and opens nothing.
        const bool separator = c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(source[i - 1]));
        if ((c == '"' || c == '\'') && !separator) {
            std::string text;
            std::size_t j = i + 1;
            while (j < n && source[j] != c) {
                if (source[j] == '\\' && j + 1 < n) ++j;
                text += source[j++];
            }
            if (c == '"' && joinNext && !texts.empty()) {
                texts.back() += text;
            } else {
                texts.push_back(text);
            }
            joinNext = c == '"';
            i = j + 1;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) joinNext = false;
        ++i;
    }
    return texts;
}

// The text names another platform; the fallback computer names that stay on every platform do not count.
bool namesOtherPlatform(const std::string& text) {
    if (text == "Mac" || text == "Mac invitado") return false;
    static const std::regex words(R"(\bmacOS\b|\bMac\b|\bFinder\b|Llavero|⌘|Opción)");
    return std::regex_search(text, words);
}

struct WordCase {
    const char* text;
    bool flagged;
};

TEST(LinuxWords, TheCheckFlagsEachNameOfTheOtherPlatformAndOnlyThose) {
    const WordCase cases[] = {
        {"Prepara este Mac una vez", true},
        {"Esperando respuesta de macOS…", true},
        {"Abre la carpeta en el Finder", true},
        {"Usar Llavero", true},
        {"⌘⇥", true},
        {"Ctrl + Opción + Esc", true},
        {"Mac", false},
        {"Mac invitado", false},
        {"123 456 789 012 · Mac", true},
        {"Machine", false},
        {"Esta opción puede pedir autorización del sistema", false},
        {"Prepara este equipo una vez", false},
    };
    for (const auto& c : cases) EXPECT_EQ(namesOtherPlatform(c.text), c.flagged) << c.text;
}

struct SourceCase {
    const char* source;
    std::vector<std::string> texts;
};

TEST(LinuxWords, TheTextsOfASourceAreItsLiteralsWithoutItsComments) {
    const SourceCase cases[] = {
        {"// \"este Mac\"\nx = \"a\";", {"a"}},
        {"/* \"este Mac\" */ x", {}},
        {"f(\"Pega ulk1://… aquí\")", {"Pega ulk1://… aquí"}},
        {"s = \"Primera parte \"\n    \"y segunda.\";", {"Primera parte y segunda."}},
        {"f(\"a\", \"b\")", {"a", "b"}},
        {"text: 'una' + \"otra\"", {"una", "otra"}},
        {"\"con \\\"comillas\\\"\"", {"con \"comillas\""}},
        {"R\"(crudo // \"x\")\"", {"crudo // \"x\""}},
        {"int a = 1'000; s = \"b\";", {"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(literals(c.source), c.texts) << c.source;
}

TEST(LinuxWords, NoTextOfTheViewsOrTheControllerNamesAnotherPlatform) {
    const std::filesystem::path root(TESSAM_SOURCE_DIR);
    int files = 0;
    int qmlFiles = 0;
    std::size_t texts = 0;
    std::vector<std::string> found;
    for (const char* folder : {"app", "src"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".qml" && extension != ".cpp" && extension != ".h") continue;
            std::ifstream file(entry.path());
            std::stringstream content;
            content << file.rdbuf();
            ++files;
            if (extension == ".qml") ++qmlFiles;
            for (const auto& text : literals(content.str())) {
                ++texts;
                if (namesOtherPlatform(text))
                    found.push_back(std::filesystem::relative(entry.path(), root).string() + ": " + text);
            }
        }
    }
    // The walk reached the views and the controller.
    EXPECT_GT(qmlFiles, 30);
    EXPECT_GT(files, 300);
    EXPECT_GT(texts, 2000u);
    std::string list;
    for (const auto& line : found) list += "\n  " + line;
    EXPECT_TRUE(found.empty()) << "texts that name another platform:" << list;
}

}  // namespace
}  // namespace tessam
