#include "cmd/server/commands.h"

namespace cmd {

errs::Error serveCmd(const Args&) { return errs::Error::make("serve is not available yet"); }

}  // namespace cmd
