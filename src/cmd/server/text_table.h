// Aligned columns for people, as the list commands write them.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cmd {

using TableRow = std::vector<std::string>;

// The rows, the first being the header, one line each; columns separated
// by two blanks and padded to their widest entry, counted in characters.
// Every row has as many entries as the header.
std::string textTable(const std::vector<TableRow>& rows);

}  // namespace tarnwick::cmd
