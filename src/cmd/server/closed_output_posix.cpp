#include "cmd/server/closed_output.h"

#include <csignal>

namespace tarnwick::cmd {

// A write to a pipe without a reader raises SIGPIPE, which ends the process
// by default; ignored, the write fails with EPIPE like any other, and the
// streams drop it.
void ignoreClosedOutput() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tarnwick::cmd
