#include "heap/release.h"

#include <malloc.h>

namespace tarnwick::heap {

// The allocator keeps freed pages in the middle of its heap unless asked to
// return them; this also joins small free blocks into larger ones.
void releaseFree() { malloc_trim(0); }

}  // namespace tarnwick::heap
