/*
 * Picks a path by trying names in order and asking the file system about each one. The name is
 * checked before it is joined to the folder, and split() lets the number go before the extension.
 * The path is only chosen, not reserved.
 */
#include "transfer/free_name.h"

#include <sys/stat.h>

#include "base/uuid.h"
#include "transfer/transfer_file.h"

namespace tessam {
namespace {

bool exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link counts as taken even when its target is
    // missing.
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::pair<std::string, std::string> FreeName::split(const std::string& name) {
    const auto dot = name.rfind('.');
    // A trailing dot leaves no extension: "name." stays whole.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string> FreeName::in(const std::string& folder, const std::string& name) {
    if (!TransferFile::isValidName(name)) return std::nullopt;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    if (!exists(prefix + name)) return prefix + name;
    const auto [base, extension] = split(name);
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    for (int n = 2; n <= 10'000; ++n) {
        auto candidate = prefix + base + " (" + std::to_string(n) + ")" + suffix;
        if (!exists(candidate)) return candidate;
    }
    return prefix + Uuid::random().string() + suffix;
}

}  // namespace tessam
