// How the node and key commands reach the state: through the server that
// runs on it, over its control channel in the data directory, or, when none
// runs, directly. On a database, the server active there is reached over the
// channel in --data when it listens there; a server that is not the database's
// active one is never acted through.
#pragma once

#include "errs/error.h"
#include "flags/flagset.h"
#include "control/answer.h"
#include "control/request.h"

#include <string>

namespace tarnwick::cmd {

// Carries out r on the state the command's flags name (--data, or --database
// where the build has it) and gives the answer; an answer that carries an
// error gives that error. On a database whose active server does not listen
// in --data, a change refuses, as that server's memory would not learn of
// it; reading needs no lock. A data directory that is not the running
// account's alone is refused before anything else (checkDataDir).
errs::Result<control::Answer> carryOut(const flags::FlagSet& set, const control::Request& r);

}  // namespace tarnwick::cmd
