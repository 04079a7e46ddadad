// Standard output and standard error whose reader has gone (`range show |
// true`, a closed log pipe) must neither end the process nor change its exit
// status: their write failures are ignored everywhere.
#pragma once

namespace tarnwick::cmd {

// Called once at start, before anything is written.
void ignoreClosedOutput();

}  // namespace tarnwick::cmd
