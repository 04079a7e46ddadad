#include "admin/token_check.h"

#include "admin/json_answer.h"
#include "coord/api/api.h"

namespace tarnwick::admin {

std::optional<std::string> TokenCheck::check(const httpserve::Request& r, httpserve::Response& w) {
    if (auto wait = limits_.joinRefused(r)) {
        writeError(w, 429, "too many wrong tokens; retry after " + std::to_string(wait->count()) + "s");
        w.set("Retry-After", std::to_string(wait->count()));
        return std::nullopt;
    }
    std::optional<std::string> id = store_.AuthorizeAdmin(coord::bearer(r));
    if (!id) {
        limits_.wrongKey(r);
        writeError(w, 401, "an admin token is required");
        w.set("WWW-Authenticate", "Bearer");
    }
    return id;
}

}  // namespace tarnwick::admin
