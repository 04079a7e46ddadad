/*
 * Asks the C runtime to return its heap's unused memory to the system, ignoring the result.
 */
#include "heap/release.h"

#include <malloc.h>

namespace tarnwick::heap {

void releaseFree() { _heapmin(); }

}  // namespace tarnwick::heap
