/*
 * Blocks the home folders with plain files and checks that four callers needing a folder below
 * them throw a FileError with the same wording. Every case runs its call, then compares what()
 * with its own folder plus the fixed reason.
 */
#include "core/Errors.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/XdgMigration.hpp"
#include "core/config/ConfigManager.hpp"
#include "core/queue/SyncQueue.hpp"
#include "platform/Folders.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core {
namespace {

class ErrorsTest : public Testing::TempHomeTest {};

// Whoever needs the folder, its failure reads the same: the folder asked for, then why.
TEST_F(ErrorsTest, AFolderThatCannotBeMadeGivesOneMessageWhoeverAsks) {
    Testing::WriteFile(Home() / ".config", "a file where the folder belongs");
    Testing::WriteFile(Home() / ".local", "a file where the folder belongs");
    // Without a legacy config.json the move would have no need of the configuration folder and
    // would not fail.
    Testing::WriteFile(Home() / ".zentu/config.json", "{}");
    const std::string config = (Home() / ".config/zentu").string();
    const std::string data = (Home() / ".local/share/zentu").string();
    struct Case {
        const char* Who;
        std::function<void()> Make;
        std::string Folder;
    };
    for (const Case& c : {
             // The message names the folder asked for, config + "/below", not .config, where the
             // creation really stops.
             Case{"helper", [&] { CreateFoldersOrThrow(config + "/below", Platform::UsualFolder); }, config + "/below"},
             Case{"configuration", [] { Config::ConfigManager().Save(Config::AppConfig::New()); }, config},
             Case{"queue", [] { Queue::SyncQueue queue; }, data},
             Case{"legacy move", [] { XdgMigration::TryMigrate(); }, config},
         }) {
        try {
            c.Make();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.Who << ": no error";
        } catch (const FileError& error) {
            EXPECT_EQ(std::string(error.what()), c.Folder + ": cannot create the folder: Not a directory") << c.Who;
        }
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Core
