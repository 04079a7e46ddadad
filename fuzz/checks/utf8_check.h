// Whether text is well-formed UTF-8, for the checks of written text.
#pragma once

#include <string_view>

namespace tarnwick::fuzzcheck {

bool validUtf8(std::string_view text);

}  // namespace tarnwick::fuzzcheck
