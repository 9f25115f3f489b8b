/*
 * Gives the transfer tests a scratch folder on disk, repeatable byte data and small helpers to
 * write, read, hash and inspect files. A test joins names onto the folder's path, lets code work
 * there, and then compares contents, digests or sorted listings. A missing file and an empty one
 * both read back as no bytes, so exists() is what tells them apart.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/sha256.h"

namespace tessam::test {

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tessam-transfer-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure path_
        // stays empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing from the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, perhaps while the other is still in use.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Every entry's name, hidden ones included, sorted.
    std::vector<std::string> names() const { return namesIn(path_); }
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
        // directory_iterator promises no order.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The hidden partial files a writer leaves while it works.
    std::vector<std::string> partials() const {
        std::vector<std::string> out;
        for (const auto& name : names())
            if (name.starts_with(".nimbrel-") && name.ends_with(".partial")) out.push_back(name);
        return out;
    }

private:
    std::string path_;
};

inline Bytes randomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 engine(seed);
    Bytes out(size);
    // Keeps the low eight bits of each draw; equal seeds give equal bytes.
    for (auto& b : out) b = static_cast<std::uint8_t>(engine());
    return out;
}

inline void writeFile(const std::string& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string hexDigest(ByteView bytes) { return Sha256::hex(Sha256::digest(bytes)); }

inline bool exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

inline mode_t permissions(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // Drops the file type bits: 0100644 gives 0644.
    return status.st_mode & 07777;
}

}  // namespace tessam::test
