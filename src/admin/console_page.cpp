#include "admin/console_page.h"

#include "admin/security_headers.h"

#include <string>

namespace tarnwick::admin {

namespace {

std::string_view typeOf(std::string_view name) {
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "text/html; charset=utf-8";
}

}  // namespace

void addConsoleRoutes(httpserve::Router& router) {
    for (const ConsoleFile& file : consoleFiles()) {
        const std::string path = file.name == "index.html" ? "/admin/" : "/admin/" + std::string(file.name);
        router.handle("GET", path, [file](const httpserve::Request&, httpserve::Response& w) {
            w.set("Content-Type", std::string(typeOf(file.name)));
            w.body = std::string(file.text);
            setSecurityHeaders(w);
        });
    }
    router.handle("GET", "/", [](const httpserve::Request&, httpserve::Response& w) {
        w.status = 307;
        w.set("Location", "/admin/");
        setSecurityHeaders(w);
    });
}

}  // namespace tarnwick::admin
