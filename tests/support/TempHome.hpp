#pragma once
// Every test runs in its own process with a fresh temporary HOME and no XDG variables, so the
// once-per-process home folder is the test's own.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Testing {

class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// When running as root, hands the home folder to an ordinary user and becomes that user for
    /// the rest of this process (each test has its own), so permission failures can be tested.
    void DropRootPrivileges() const;

    /// The temporary home folder (also in HOME).
    const std::filesystem::path& Home() const { return home_; }

private:
    std::filesystem::path home_;
};

/// Writes text to path, creating its folders.
void WriteFile(const std::filesystem::path& path, std::string_view text);
/// The whole content of a file.
std::string ReadFile(const std::filesystem::path& path);
/// The names in folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder);
/// The permission bits of path itself (a link's own, not its target's).
mode_t ModeOf(const std::filesystem::path& path);

}  // namespace ZentuTelemetry::Testing
