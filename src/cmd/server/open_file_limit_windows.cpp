#include "cmd/server/open_file_limit.h"

namespace tarnwick::cmd {

// Sockets on Windows are handles, which have no per-process limit to read.
std::optional<std::size_t> openFileLimit() { return std::nullopt; }

}  // namespace tarnwick::cmd
