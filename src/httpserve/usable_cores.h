// How many processors this process may run on.
#pragma once

namespace tarnwick::httpserve {

// The processors the process is allowed to run on where the system says
// (a process pinned to one processor gets 1), else all of the machine's;
// at least 1.
unsigned usableCores();

}  // namespace tarnwick::httpserve
