// How the node and key commands reach the state of a data directory: through
// the server that runs on it, over its control channel, or, when none runs,
// directly.
#pragma once

#include "errs/error.h"
#include "localctl/answer.h"
#include "localctl/request.h"

#include <string>

namespace cmd {

// Carries out r on dataDir's state and gives the answer; an answer that
// carries an error gives that error.
errs::Result<localctl::Answer> carryOut(const std::string& dataDir, const localctl::Request& r);

}  // namespace cmd
