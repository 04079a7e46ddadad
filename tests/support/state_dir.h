// A data directory's store as the tests handle it: opened or failing, and the
// node IDs as an edited file may spell them.
#pragma once

#include "coord/store.h"
#include "support/tempdir.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarnwick::testsupport {

// The store of dir; throws, failing the test, when it cannot be opened.
inline std::unique_ptr<coord::Store> openStore(const std::string& dir) {
    auto store = coord::Store::Open(dir);
    if (!store.ok()) throw std::runtime_error("open store: " + store.error().message());
    return std::move(*store);
}

// Makes every save in dir fail until savesSucceedAgain: a directory where the
// temporary file must go stops a save even for a privileged user.
inline void makeSavesFail(const std::string& dir) {
    std::filesystem::create_directory(dir + "/state.json.tmp");
    writeAll(dir + "/state.json.tmp/x", "");
}

inline void savesSucceedAgain(const std::string& dir) { std::filesystem::remove_all(dir + "/state.json.tmp"); }

inline std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace tarnwick::testsupport
