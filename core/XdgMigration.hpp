#pragma once

namespace ZentuTelemetry::Core {

/// Moves the files of the legacy folder `~/.zentu` into the XDG folders once.
class XdgMigration {
public:
    XdgMigration() = delete;

    /// When `HomeDir`/.zentu is a folder (or a link to one): copies its `config.json` into
    /// `ZentuPaths::ConfigDir` and its `queue.db` (with its SQLite side files) into
    /// `ZentuPaths::DataDir` where no file of that name exists yet, never overwriting, then
    /// removes the legacy folder. Copies keep their permission bits; folders made for them are
    /// 0700. A side file found in the data folder without a `queue.db` is renamed to
    /// "<name>.orphaned-<UTC time>" and kept, so the copied database holds exactly the legacy
    /// content. Before copying into a folder, removes the staged copies that an earlier run, killed
    /// during its copy, left there. Returns true when a legacy folder was found.
    /// Throws FileError on the first failure; what was done stays and a later run goes on.
    static bool TryMigrate();
};

}  // namespace ZentuTelemetry::Core
