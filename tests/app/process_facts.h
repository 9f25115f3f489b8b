#pragma once

#include <sys/types.h>

#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tessam {

// What /proc tells about another process.
struct ProcessFacts {
    // A field of /proc/<pid>/status in kB (VmRSS, VmHWM, RssAnon), or none.
    static std::optional<double> statusKilobytes(pid_t pid, const std::string& field) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
        }
        return std::nullopt;
    }

    // Whether the process has one of Mesa's OpenGL drivers mapped (llvmpipe lives in one).
    static bool mapsGlDriver(pid_t pid) { return mapsAny(pid, {"/dri/", "libgallium"}); }

    // Whether a mapped file's path contains one of `parts`.
    static bool mapsAny(pid_t pid, std::initializer_list<std::string_view> parts) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            for (std::string_view part : parts)
                if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

}  // namespace tessam
