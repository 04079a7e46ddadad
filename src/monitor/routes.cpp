#include "monitor/routes.h"

namespace monitor {

httpserve::Router routes(const Sources& sources, const metrics::Health& health) {
    httpserve::Router router;
    router.handle("GET", "/metrics", [&sources](const httpserve::Request&, httpserve::Response& w) {
        metrics::Exposition out;
        writeFamilies(sources, out);
        w.set("Content-Type", std::string(metrics::ExpositionContentType));
        w.body = out.text();
    });
    router.handle("GET", "/healthz", [&sources, &health](const httpserve::Request&, httpserve::Response& w) {
        const metrics::Health::Report report =
            health.report(sources.storeStats.lastSaveFailed.load(std::memory_order_relaxed));
        w = httpserve::plainText(report.ok ? 200 : 503, std::string(report.reason) + "\n");
    });
    return router;
}

}  // namespace monitor
