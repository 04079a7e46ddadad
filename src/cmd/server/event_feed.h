// The running server's events as the control channel gives them: the kept
// ones as lines for `events`, and the new ones as a feed for `events --follow`.
// Lines from the channel carry their time in either form.
#pragma once

#include "control/channel.h"
#include "events/log.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::cmd {

// The kept events, oldest first, one line each in logfmt or JSON.
std::vector<std::string> keptEventLines(const events::Log& log, bool json);

// A feed of the kept events and then of every new one; log must outlive it.
std::unique_ptr<control::LineFeed> eventFeed(events::Log& log, bool json);

}  // namespace tarnwick::cmd
