// The message of a caught exception, for log lines.
#pragma once

#include <exception>
#include <string>

namespace tarnwick::httpserve {

// what() of a std::exception, or "unknown exception".
std::string exceptionText(std::exception_ptr failure);

}  // namespace tarnwick::httpserve
