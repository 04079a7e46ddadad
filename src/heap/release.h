// Gives the heap's free memory back to the operating system.
#pragma once

namespace tarnwick::heap {

// Returns the pages that hold no allocation to the system, so that memory
// freed after a one-time peak (reading a large state) stops counting as the
// process's own. Costs one walk of the free memory; for rare use.
void releaseFree();

}  // namespace tarnwick::heap
