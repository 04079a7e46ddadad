// The standard families of the process itself: start time, processor time,
// resident memory and open descriptors (handles on Windows), as far as the
// system reports them. Implemented once per system.
#pragma once

#include "metrics/exposition.h"

namespace tarnwick::metrics {

void writeProcessFamilies(Exposition& out);

}  // namespace tarnwick::metrics
