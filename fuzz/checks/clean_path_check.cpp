/*
 * Cleans the input once and tests the result's form, then cleans that result again to see that it
 * stays the same, returning at the first broken rule.
 */
#include "httpserve/clean_path.h"

#include "fuzz/checks/checks.h"

namespace tarnwick::fuzzcheck {

std::string checkCleanPath(Input in) {
    std::string clean = httpserve::cleanPath(asText(in));
    if (clean.empty() || clean.front() != '/') return "the clean path does not start with a slash: " + clean;
    if (clean.find("//") != std::string::npos) return "the clean path has an empty segment: " + clean;
    // The added slash lets a last segment match too: "/a/.." becomes "/a/../".
    std::string padded = clean + "/";
    if (padded.find("/./") != std::string::npos || padded.find("/../") != std::string::npos) {
        return "the clean path keeps a dot segment: " + clean;
    }
    if (std::string again = httpserve::cleanPath(clean); again != clean) {
        return "cleaning " + clean + " again gives " + again;
    }
    return {};
}

}  // namespace tarnwick::fuzzcheck
