// The HTTP serving layer: messages, router and server.
#pragma once

#include "httpserve/message.h"
#include "httpserve/router.h"
#include "httpserve/server.h"
