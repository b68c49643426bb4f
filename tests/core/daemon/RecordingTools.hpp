#pragma once
// Stand-ins for the service managers' command-line tools: small scripts first on PATH that record
// every call and answer as the test says.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ZentuTelemetry::Testing {

class RecordingTools {
public:
    /// Creates `folder` and puts it first on PATH until destruction.
    explicit RecordingTools(std::filesystem::path folder) : folder_(std::move(folder)), log_(folder_ / "calls.log") {
        std::filesystem::create_directories(folder_);
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        setenv("PATH", (folder_.string() + ":" + savedPath_).c_str(), 1);
    }
    RecordingTools(const RecordingTools&) = delete;
    RecordingTools& operator=(const RecordingTools&) = delete;
    ~RecordingTools() { setenv("PATH", savedPath_.c_str(), 1); }

    /// Installs the tool `name`: each call appends "name [argument] [argument]..." as one line to
    /// the call log, then runs `answer`, shell text that may print and `exit` (0 when it does not).
    void Install(const std::string& name, const std::string& answer = "") const {
        const std::filesystem::path script = folder_ / name;
        std::ofstream out(script, std::ios::trunc);
        out << "#!/bin/sh\n"
            << "{ printf '%s' '" << name << "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '"
            << log_.string() << "'\n"
            << answer << "\n";
        out.close();
        ::chmod(script.c_str(), 0755);
    }

    /// Leaves only the stand-ins' folder on PATH, so that a tool not installed cannot be found.
    void HideOtherPrograms() const { setenv("PATH", folder_.c_str(), 1); }

    /// The calls so far, one line each, in order.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path log_;
    std::string savedPath_;
};

}  // namespace ZentuTelemetry::Testing
