// A node's entry in the network map: its public fields as compact JSON,
// never its token.
#pragma once

#include "coord/node_record.h"

#include <string>

namespace tarnwick::coord {

std::string mapEntry(const NodeRecord& node);

}  // namespace tarnwick::coord
