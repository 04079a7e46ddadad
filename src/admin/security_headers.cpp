#include "admin/security_headers.h"

namespace tarnwick::admin {

void setSecurityHeaders(httpserve::Response& w) {
    w.set("Content-Security-Policy",
          "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
          "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    w.set("X-Content-Type-Options", "nosniff");
    w.set("X-Frame-Options", "DENY");
    w.set("Referrer-Policy", "no-referrer");
    w.set("Cache-Control", "no-store");
}

}  // namespace tarnwick::admin
