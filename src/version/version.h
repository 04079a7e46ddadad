// The program's version, set in one place: the project's version in the
// top-level CMakeLists.txt, which the package carries too.
#pragma once

#include <string_view>

namespace tarnwick::version {

// The version as dotted numbers, for example "0.2.0".
std::string_view number();

}  // namespace tarnwick::version
