#pragma once
// Programs started as child processes (POSIX): the environment on top of
// this process's, stdout and stderr collected through pipes, a time limit
// after which the program is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "contains.h"

extern char** environ;

namespace kavro::testing_support {

struct TRunResult {
    int exitCode = -1;      // -1 when the program did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

using TEnvironment = std::map<std::string, std::string>;

// A started program whose output is collected through two pipes.
struct TChild {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts a program with the given environment on top of ours (an empty value
// removes the variable).
inline TChild StartProgram(const std::vector<std::string>& arguments, const TEnvironment& changes)
{
    TEnvironment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            environment.erase(name);
        } else {
            environment[name] = value;
        }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) {
        envText.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argText = arguments;
    std::vector<char*> argv;
    for (auto& text : argText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here; the pipes close on exec.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(outPipe[0]);
        close(errPipe[0]);
        return {};
    }
    return {pid, outPipe[0], errPipe[0]};
}

// Collects the output until the program ends, waiting at most `timeout`; a
// program still running then is killed. With `kill` set it is killed at once.
inline TRunResult FinishProgram(TChild child, std::chrono::milliseconds timeout, bool kill = false)
{
    TRunResult result;
    if (child.pid < 0) {
        return result;
    }
    if (kill) {
        ::kill(child.pid, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds{{{child.out, POLLIN, 0}, {child.err, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open = (child.out >= 0 ? 1 : 0) + (child.err >= 0 ? 1 : 0);
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            result.timedOut = true;
            break;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& entry : fds) {
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
    if (result.timedOut) {
        ::kill(child.pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// Reads the program's stdout into `seen` until it holds `text`; false when
// the output ends or the time runs out first.
inline bool WaitForOutput(const TChild& child, std::string& seen, const std::string& text,
                   std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Contains(seen, text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            return false;
        }
        pollfd fd{child.out, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t count = read(child.out, buffer, sizeof buffer);
        if (count == 0 || (count < 0 && errno != EINTR)) {
            return false;
        }
        if (count > 0) {
            seen.append(buffer, static_cast<std::size_t>(count));
        }
    }
    return true;
}

inline TRunResult RunProgram(const std::vector<std::string>& arguments, const TEnvironment& changes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    return FinishProgram(StartProgram(arguments, changes), timeout);
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace kavro::testing_support
