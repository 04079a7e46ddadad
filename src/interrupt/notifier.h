// Interrupt notification: while a Notifier lives, Ctrl+C (SIGINT) and a
// service manager's stop (SIGTERM, where the system has it) no longer end the
// process; each one calls the given function instead, on a thread of the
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
