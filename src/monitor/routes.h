// The routes of the metrics listener: GET /metrics, the exposition of every
// family, and GET /healthz, 200 "ok" while the server serves and 503 with the
// reason otherwise. Neither shows a token, a key or a host name.
#pragma once

#include "httpserve/router.h"
#include "metrics/health.h"
#include "monitor/families.h"

namespace tarnwick::monitor {

// sources and health must outlive the router.
httpserve::Router routes(const SourcesSlot& sources, const metrics::Health& health);

}  // namespace tarnwick::monitor
