// The program's commands. Each takes the arguments after its command word and
// gives an error, empty on success.
#pragma once

#include "errs/error.h"

#include <string>
#include <vector>

namespace cmd {

using Args = std::vector<std::string>;

// Writes the program's usage text to standard error.
void usage();

errs::Error rangeCmd(const Args& args);
errs::Error serveCmd(const Args& args);
errs::Error nodesCmd(const Args& args);
errs::Error keyCmd(const Args& args);

}  // namespace cmd
