/*
 * Splits the path at slashes onto a stack of segments, where ".." pops the last one, then joins
 * what is left: "/a/./b//../c/" becomes "/a/c/".
 */
#include "httpserve/clean_path.h"

#include <vector>

namespace tarnwick::httpserve {

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // With <=, an empty path or one ending in a slash gives a final empty segment, which is
    // dropped.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string clean;
    for (std::string_view segment : segments) {
        clean += '/';
        clean += segment;
    }
    if (clean.empty()) return "/";
    // A non-empty result means path had a segment, so back() has a character to read.
    if (path.back() == '/') clean += '/';
    return clean;
}

}  // namespace tarnwick::httpserve
