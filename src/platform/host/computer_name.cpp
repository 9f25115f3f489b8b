/*
 * Finds a display name for the computer by reading the machine-info text line by line and falling
 * back to the system host name. A missing file, an absent key, an unclosed quote or a blank value
 * all lead to that fallback.
 */
#include "platform/host/computer_name.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

namespace tessam {

namespace {

// Returns a view into the caller's text, which must outlive it. Dropping '\r' lets files with CRLF
// line ends parse too.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// One shell word: "double quoted" with backslash escapes, 'single quoted', or bare.
std::optional<std::string> unquote(std::string_view value) {
    value = trim(value);
    std::string out;
    if (value.empty()) return out;
    if (value.front() == '\'') {
        auto end = value.find('\'', 1);
        if (end == std::string_view::npos) return std::nullopt;
        // The opening quote sits at index 0, so the length is end - 1: for 'Ana' end is 4 and
        // three characters are taken. Text after the closing quote is ignored.
        return std::string(value.substr(1, end - 1));
    }
    if (value.front() == '"') {
        for (std::size_t i = 1; i < value.size(); ++i) {
            char c = value[i];
            if (c == '"') return out;
            if (c == '\\' && i + 1 < value.size()) {
                char next = value[i + 1];
                // A backslash before other characters is kept, as in a shell: "a\b" stays a\b,
                // while "a\$b" becomes a$b.
                if (next == '"' || next == '\\' || next == '$' || next == '`') {
                    out.push_back(next);
                    ++i;
                    continue;
                }
            }
            out.push_back(c);
        }
        return std::nullopt;  // no closing quote
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            out.push_back(value[++i]);
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> ComputerName::prettyHostname(std::string_view machineInfo) {
    std::optional<std::string> found;
    std::istringstream lines{std::string(machineInfo)};
    std::string line;
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    while (std::getline(lines, line)) {
        auto text = trim(line);
        if (text.substr(0, key.size()) != key) continue;
        // A last assignment with an unclosed quote also replaces an earlier good one, leaving no
        // name.
        found = unquote(text.substr(key.size()));  // the last assignment wins, as in a shell
    }
    if (found && trim(*found).empty()) return std::nullopt;
    return found;
}

std::optional<std::string> ComputerName::localizedName(const std::string& machineInfoPath) {
    std::ifstream in(machineInfoPath);
    if (in) {
        std::ostringstream contents;
        contents << in.rdbuf();
        if (auto pretty = prettyHostname(contents.str())) return pretty;
    }
    // Zero-filled and passed one byte short, so the text stays terminated even if a long name is
    // cut.
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') return std::string(host.data());
    return std::nullopt;
}

}  // namespace tessam
