// The process log of a server without its event lines, for tests that look
// at what else it wrote (warnings, errors) and expect nothing more.
#pragma once

#include <sstream>
#include <string>

namespace tarnwick::testsupport {

inline std::string withoutEventLines(const std::string& log) {
    std::istringstream in(log);
    std::string rest;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("event=")) rest += line + "\n";
    }
    return rest;
}

}  // namespace tarnwick::testsupport
