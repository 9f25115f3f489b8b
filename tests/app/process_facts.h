#pragma once

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>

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
    static bool mapsGlDriver(pid_t pid) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find("/dri/") != std::string::npos || line.find("libgallium") != std::string::npos) return true;
        }
        return false;
    }
};

}  // namespace tessam
