// Starting a program as a child process for tests: its output to files, an extra environment
// variable, and its exit awaited with a time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace apptest {

class Child {
public:
    // Starts `argv` with `variable` ("NAME=value") added to the environment, standard output
    // and error written to the given files and, when `in` names a file, standard input read from
    // it. SIGTERM, SIGINT and SIGHUP start with their default action even when the tests run with
    // them ignored.
    Child(const std::vector<std::string>& argv, const std::string& variable, const std::string& out,
          const std::string& err, const std::string& in = {}) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env{const_cast<char*>(variable.c_str())};
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 && pidfd_ >= 0; }
    // Sends `signal` to the child.
    void signal(int signal) { ::kill(pid_, signal); }
    // Waits up to `ms` for the child to end; its wait status, or nothing if it still runs.
    std::optional<int> waitFor(int ms) {
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return std::nullopt;
        return reap();
    }
    // Kills the child at once and reaps it.
    int kill() {
        ::kill(pid_, SIGKILL);
        return reap();
    }

private:
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        status_ = status;
        return status;
    }

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

}  // namespace apptest
