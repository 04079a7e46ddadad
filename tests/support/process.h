// Runs a program as a child process with its output captured, for tests that
// drive the built binary. A child still running when its Process object goes
// away is killed and reaped, so no test leaves a process behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testsupport {

using namespace std::chrono_literals;

// How a Process starts.
struct ProcessOptions {
    std::map<std::string, std::string> env;  // set (or, with value "\x01unset", removed)
    std::string cwd;
    // Standard output and standard error are pipes whose reading ends are
    // closed before the program starts, as after `| true`.
    bool closedOutput = false;
};

class Process {
public:
    using Options = ProcessOptions;

    Process(const std::string& program, const std::vector<std::string>& args, const Options& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    void signal(int sig);
    // The exit status (or 128 + signal), or nothing when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds timeout = 30s);
    // Waits until standard output holds text; false on time-out or end.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 30s);
    std::string out();
    std::string err();

    static constexpr const char* Unset = "\x01unset";

private:
    void pump(int fd, std::string& into);

    int pid_ = -1;
    std::optional<int> status_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool outClosed_ = false;
    std::thread outReader_, errReader_;
};

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs the program to its end (killing it after the time-out).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const Process::Options& options = {}, std::chrono::milliseconds timeout = 30s);

}  // namespace tarnwick::testsupport
