// How the node and key commands reach the state: in a data directory,
// through the server that runs on it, over its control channel, or, when none
// runs, directly; in a database, directly.
#pragma once

#include "errs/error.h"
#include "flags/flagset.h"
#include "localctl/answer.h"
#include "localctl/request.h"

#include <string>

namespace tarnwick::cmd {

// Carries out r on the state the command's flags name (--data, or --database
// where the build has it) and gives the answer; an answer that carries an
// error gives that error. On a database, a change refuses while a server is
// active there, as its memory would not learn of it; reading needs no lock.
errs::Result<localctl::Answer> carryOut(const flags::FlagSet& set, const localctl::Request& r);

}  // namespace tarnwick::cmd
