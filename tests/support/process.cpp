/*
 * Starts a child with fork and execve and drains its two output pipes on a reader thread each, so
 * the child does not block on a full pipe. The readers append under mu_ and wake waitForOutput
 * through changed_. wait polls for the end, stores the status once and joins the readers, so
 * output taken after it has given a status is complete. The destructor and run turn to SIGKILL and
 * a second wait when the child has not ended.
 */
#include "support/process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testsupport {

Process::Process(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    // Everything the child needs is prepared before fork.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // argv points into the strings of argStore, as envp does into envStore, so each store is
    // filled before its pointers are taken and must not change until execve.
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Splits at the first equals sign, so a value may hold more of them: A=b=c gives the name
        // A and the value b=c.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) {
        if (v == Unset) {
            env.erase(k);
        } else {
            env[k] = v;
        }
    }
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // The descriptors close on exec, but the copies made by dup2 do not, so the program keeps just
    // 1 and 2. A stray writing end left open would keep pump from seeing the end of the output.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    if (options.closedOutput) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (options.closedOutput) {
        // No reader runs in this mode, so the output is marked as ended here; otherwise
        // waitForOutput would sit out its whole time-out.
        outClosed_ = true;
        return;
    }
    outReader_ = std::thread([this, fd = outPipe[0]] { pump(fd, out_); });
    errReader_ = std::thread([this, fd = errPipe[0]] { pump(fd, err_); });
}

void Process::pump(int fd, std::string& into) {
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        into.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    // waitForOutput searches out_ alone, so the end of standard error does not count as the end of
    // output.
    if (&into == &out_) outClosed_ = true;
    changed_.notify_all();
}

Process::~Process() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait(10s);
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void Process::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int raw = 0;
        pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            // Collect everything the child wrote before it ended.
            if (outReader_.joinable()) outReader_.join();
            if (errReader_.joinable()) errReader_.join();
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The wait also ends when the output closes, so the text is searched for again to tell a match
    // from an end without one.
    return changed_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos || outClosed_; }) &&
           out_.find(text) != std::string::npos;
}

std::string Process::out() {
    std::lock_guard lock(mu_);
    return out_;
}

std::string Process::err() {
    std::lock_guard lock(mu_);
    return err_;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const Process::Options& options,
              std::chrono::milliseconds timeout) {
    Process p(program, args, options);
    RunResult r;
    auto status = p.wait(timeout);
    if (!status) {
        p.signal(SIGKILL);
        status = p.wait(10s);
    }
    // The status is -1 when the child could not be started or did not end even after the kill.
    r.status = status.value_or(-1);
    r.out = p.out();
    r.err = p.err();
    return r;
}

}  // namespace tarnwick::testsupport
