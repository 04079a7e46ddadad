// A raised scheduling priority for the measured programs, so that other work
// on a shared machine does not take the CPU from them in mid-run.
#pragma once

#include <string>

namespace tarnwick::benchstate {

// Moves the calling process to the lowest real-time priority when allowed,
// else to nice -10, else leaves it; processes it starts later inherit it.
// Gives what it did, for the program's report.
std::string raisePriority();

}  // namespace tarnwick::benchstate
