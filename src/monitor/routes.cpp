/*
 * Builds a router whose two handlers hold sources and health by reference and read both anew at
 * each request, so an answer shows the state of that moment and not of the router's making.
 */
#include "monitor/routes.h"

namespace tarnwick::monitor {

httpserve::Router routes(const SourcesSlot& sources, const metrics::Health& health) {
    httpserve::Router router;
    router.handle("GET", "/metrics", [&sources, &health](const httpserve::Request&, httpserve::Response& w) {
        metrics::Exposition out;
        writeFamilies(sources.get(), health.phase(), out);
        w.set("Content-Type", std::string(metrics::ExpositionContentType));
        w.body = out.text();
    });
    router.handle("GET", "/healthz", [&sources, &health](const httpserve::Request&, httpserve::Response& w) {
        const Sources* serving = sources.get();
        // With null sources the save flag passed is false, so a failed save can count only while
        // sources are set.
        const metrics::Health::Report report =
            health.report(serving && serving->storeStats.lastSaveFailed.load(std::memory_order_relaxed));
        w = httpserve::plainText(report.ok ? 200 : 503, std::string(report.reason) + "\n");
    });
    return router;
}

}  // namespace tarnwick::monitor
