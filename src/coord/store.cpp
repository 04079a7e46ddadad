#include "coord/store.h"

#include "fsys/files.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

namespace coord {

namespace {

// The size of the pieces in which a save writes the state file.
constexpr std::size_t SaveChunkBytes = 1024 * 1024;

}  // namespace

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
    store->ids.assign(store->state.Nodes);
    return store;
}

// Writes the whole state to state.json.tmp, forces it to stable storage and
// renames it over state.json, so a crash or power cut leaves either the old or
// the new file, never a partial one. The text goes to the file in pieces as it
// is written, so a save never holds the whole text of a large state.
errs::Error Store::saveLocked() {
    std::string tmp = path + ".tmp";
    auto file = fsys::SyncedFile::create(tmp);
    if (!file.ok()) return file.error();
    errs::Error writeErr;
    jsontext::writeChunked(state, jsontext::Layout::Indented, SaveChunkBytes, [&](std::string_view chunk) {
        if (!writeErr) writeErr = file->write(chunk);
    });
    if (writeErr) return writeErr;
    if (auto err = file->finish()) return err;
    return fsys::replaceFile(tmp, path);
}

}  // namespace coord
