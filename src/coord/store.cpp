#include "coord/store.h"

#include "fsys/files.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

namespace coord {

errs::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
    if (auto err = fsys::makeDirs(dir)) return err;
    std::unique_ptr<Store> store(new Store(fsys::joinPath(dir, "state.json")));

    auto content = fsys::readFile(store->path);
    if (!content.ok()) {
        if (fsys::isNotExist(content.error())) return store;
        return content.error();
    }
    disk loaded;
    if (auto err = jsontext::readWhole(*content, loaded)) return err.wrap("read state: %w");
    store->state = std::move(loaded);
    return store;
}

// Writes the whole state to state.json.tmp, forces it to stable storage and
// renames it over state.json, so a crash or power cut leaves either the old or
// the new file, never a partial one.
errs::Error Store::saveLocked() {
    std::string text = jsontext::toText(state, jsontext::Layout::Indented);
    std::string tmp = path + ".tmp";
    if (auto err = fsys::writeFileSynced(tmp, text)) return err;
    return fsys::replaceFile(tmp, path);
}

}  // namespace coord
