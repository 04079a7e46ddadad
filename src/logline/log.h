// The process-wide line log: each line is the message alone, on standard
// error, with no date, time or prefix. Lines from several threads never mix.
#pragma once

#include <string_view>

namespace tarnwick::logline {

void line(std::string_view message);

}  // namespace tarnwick::logline
