// Paths on every system: the module's paths are UTF-8 text, which
// std::filesystem reads as such only when it is given as char8_t.
#include "fsys/files.h"

#include <filesystem>
#include <string_view>

namespace tarnwick::fsys {

namespace {

std::filesystem::path pathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) { return textOf(pathOf(dir) / pathOf(name)); }

}  // namespace tarnwick::fsys
