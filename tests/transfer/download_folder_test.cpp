/*
 * Checks DownloadFolder::path() against a temporary home by redirecting HOME and XDG_CONFIG_HOME
 * for the length of one test. In both tests the Environment is declared after the TempFolder, so
 * the old variables are back before the folder object is destroyed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "transfer/download_folder.h"
#include "transfer_test_support.h"

namespace tessam {
namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
public:
    void set(const char* name, const std::string& value) {
        const char* old = ::getenv(name);
        // The old value is copied because a later setenv may invalidate the pointer from getenv;
        // nullopt records that the variable was unset.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~Environment() {
        // Newest first: if one name was set twice, its oldest saved value is written last and
        // stays.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DownloadFolder, FollowsTheUsersFolderSettingAndCreatesIt) {
    test::TempFolder home;
    Environment environment;
    environment.set("HOME", home.path());
    environment.set("XDG_CONFIG_HOME", home / ".config");

    EXPECT_EQ(DownloadFolder::path(), home / "Downloads");
    EXPECT_TRUE(std::filesystem::is_directory(home / "Downloads"));

    std::filesystem::create_directories(home / ".config");
    // Written with a literal $HOME, which path() has to expand. The second call must also notice
    // the new setting, not repeat its first answer.
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
    EXPECT_EQ(DownloadFolder::path(), home / "Descargas");
    EXPECT_TRUE(std::filesystem::is_directory(home / "Descargas"));
}

TEST(DownloadFolder, NoneWhenItCannotBeMade) {
    test::TempFolder home;
    test::writeFile(home / "Downloads", test::bytesOf("a file in the way"));
    Environment environment;
    environment.set("HOME", home.path());
    environment.set("XDG_CONFIG_HOME", home / ".config");
    EXPECT_EQ(DownloadFolder::path(), std::nullopt);
}

}  // namespace
}  // namespace tessam
