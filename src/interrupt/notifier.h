// Interrupt notification: while a Notifier lives, Ctrl+C (SIGINT), a
// service manager's stop (SIGTERM) and a hang-up (SIGHUP), the last two where
// the system has them, no longer end the process; each one calls the given function instead, on a thread of the
// notifier's own. Destroying the notifier restores the default behaviour.
#pragma once

#include <functional>
#include <memory>

namespace tarnwick::interrupt {

class Notifier {
public:
    explicit Notifier(std::function<void()> onInterrupt);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::interrupt
