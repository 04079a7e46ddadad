/*
 * Gives the text of the TARNWICK_VERSION macro as a view.
 */
#include "version/version.h"

namespace tarnwick::version {

std::string_view number() { return TARNWICK_VERSION; }

}  // namespace tarnwick::version
