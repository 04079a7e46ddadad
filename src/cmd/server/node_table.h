// How `nodes list` writes the nodes: aligned columns for people, or one
// compact JSON array for programs.
#pragma once

#include "control/answer.h"

#include <string>
#include <vector>

namespace tarnwick::cmd {

// A header line and one line per node; columns separated by two blanks and
// padded to their widest entry, counted in characters.
std::string nodeTable(const std::vector<control::NodeEntry>& nodes);

// One compact JSON array of node objects and a line feed.
std::string nodeJSON(const std::vector<control::NodeEntry>& nodes);

}  // namespace tarnwick::cmd
