// The headers every answer of the admin listener carries: the page may load
// nothing but its own files, run no inline script or style, and be framed by
// nobody; no type is guessed; nothing is cached or sent on as a referrer.
#pragma once

#include "httpserve/message.h"

namespace tarnwick::admin {

void setSecurityHeaders(httpserve::Response& w);

}  // namespace tarnwick::admin
