// The clean form of a request path, the one form under which routes match.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::httpserve {

// Resolves "." and ".." segments, drops repeated slashes and never climbs
// above the root, as a POSIX path clean would; a path that ends in a slash
// keeps it, and the result always starts with a slash.
std::string cleanPath(std::string_view path);

}  // namespace tarnwick::httpserve
