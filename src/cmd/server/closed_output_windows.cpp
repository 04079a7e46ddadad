#include "cmd/server/closed_output.h"

namespace tarnwick::cmd {

// Windows raises no signal for a pipe without a reader: the write fails and
// the streams drop it, so nothing needs to change.
void ignoreClosedOutput() {}

}  // namespace tarnwick::cmd
