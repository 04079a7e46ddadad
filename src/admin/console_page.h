// The console: one page of HTML, its style sheet and its script, built into
// the program and served by the admin listener beside the admin API.
#pragma once

#include "httpserve/router.h"

#include <span>
#include <string_view>

namespace tarnwick::admin {

struct ConsoleFile {
    std::string_view name;  // as in the console folder: "index.html"
    std::string_view text;
};

// The files of src/admin/console, as they were when the program was built.
std::span<const ConsoleFile> consoleFiles();

// GET /admin/ gives the page, /admin/console.css and /admin/console.js its
// parts; / leads to /admin/.
void addConsoleRoutes(httpserve::Router& router);

}  // namespace tarnwick::admin
