/*
 * Gives each test an empty home folder of its own and removes it afterwards, and offers small
 * helpers to write, read, list and inspect files. SetUp changes the environment of the whole
 * process, and DropRootPrivileges its user, for good.
 */
#include "tests/support/TempHome.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ZentuTelemetry::Testing {

void TempHomeTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentu-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        unsetenv(variable);
    }
}

void TempHomeTest::TearDown() {
    std::error_code ignored;
    // Tests may leave folders without permissions behind; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(home_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so links are ruled out: otherwise the permissions of a
        // target outside the home folder would change. The iterator opens a folder only on the
        // next increment, by which time it is accessible again.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(home_, ignored);
}

void TempHomeTest::DropRootPrivileges() const {
    if (geteuid() != 0) return;
    constexpr uid_t nobody = 65534;
    // Ownership changes while the process is still root. lchown changes a link itself, not its
    // target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
        ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0);
    }
    // The iteration does not yield the home folder itself.
    ASSERT_EQ(chown(home_.c_str(), nobody, nobody), 0);
    // The group goes first: after setuid the process may no longer change it.
    ASSERT_EQ(setgid(nobody), 0);
    ASSERT_EQ(setuid(nobody), 0);
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Drops the file type but keeps the set-id and sticky bits: 0100644 becomes 0644.
    return info.st_mode & 07777;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace ZentuTelemetry::Testing
