#include "platform/process/RunProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <utf8.h>

#include "platform/ErrorText.hpp"
#include "platform/UniqueFd.hpp"
#include "platform/process/ChildProcess.hpp"

namespace ZentuTelemetry::Platform {
namespace {

struct Pipe {
    UniqueFd Read;
    UniqueFd Write;
};

[[noreturn]] void ThrowErrno(const std::string& program, std::string_view what) {
    throw ProcessError(ErrorText(program, what, errno));
}

// Both ends close on exec, so the child keeps only the copies it is given as 1 and 2. Ends below 3
// (when the caller runs with a standard stream closed) are moved up: a copy onto itself would keep
// its close-on-exec flag and vanish in the child.
Pipe MakePipe(const std::string& program) {
    int fds[2];
#if defined(__APPLE__)
    if (::pipe(fds) != 0) ThrowErrno(program, "cannot create a pipe");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(program, "cannot create a pipe");
#endif
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd* end : {&pipe.Read, &pipe.Write}) {
        if (end->get() <= STDERR_FILENO) {
            const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) ThrowErrno(program, "cannot create a pipe");
            *end = UniqueFd(moved);
        }
    }
    return pipe;
}

// Reads both pipes until each reports its end; whichever has data is drained first, so a child
// that fills one pipe while the other stays quiet never waits on this process.
void ReadBoth(const std::string& program, UniqueFd& output, std::string& outputText,
              UniqueFd& error, std::string& errorText) {
    pollfd watched[2] = {{output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}};
    std::string* texts[2] = {&outputText, &errorText};
    UniqueFd* ends[2] = {&output, &error};
    char buffer[65536];
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(program, "cannot read the output");
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                watched[i].fd = -1;  // poll skips negative entries
                ends[i]->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                ThrowErrno(program, "cannot read the output");
            }
        }
    }
}

void AppendAsUtf8(std::string& out, const std::string& bytes) {
    if (utf8::is_valid(bytes.begin(), bytes.end())) {
        out += bytes;
    } else {
        utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out));
    }
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments) {
    // Declared before the pipes so that, on a failure, the pipes close first and the child, which
    // may be blocked writing to one of them, can end before the destructor reaps it.
    std::optional<ChildProcess> child;
    Pipe output = MakePipe(program);
    Pipe error = MakePipe(program);
    child.emplace(ChildProcess::Start(program, arguments, output.Write.get(), error.Write.get()));
    // Only the child may hold the writing ends, or the reads below would never see an end.
    output.Write.reset();
    error.Write.reset();

    std::string outputText;
    std::string errorText;
    ReadBoth(program, output.Read, outputText, error.Read, errorText);
    const int exitCode = child->Wait();

    // Each stream is repaired on its own: a sequence cut off at the end of one must not be
    // completed by bytes of the other.
    std::string text;
    text.reserve(outputText.size() + errorText.size());
    AppendAsUtf8(text, outputText);
    AppendAsUtf8(text, errorText);
    return ProcessResult{std::move(text), exitCode};
}

}  // namespace ZentuTelemetry::Platform
