/*
 * Compares byte by byte after mapping A to Z onto a to z; other bytes must match exactly, and
 * different lengths are unequal at once.
 */
#include "httpserve/ascii.h"

namespace tarnwick::httpserve {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace tarnwick::httpserve
