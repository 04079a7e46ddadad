#include "coord/state_file.h"

#include "fsys/files.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

#include <thread>

namespace tarnwick::coord {

namespace {

// The size of the pieces in which a save writes the state file.
constexpr std::size_t SaveChunkBytes = 1024 * 1024;

// One node as writing its DiskNode would (members, order and omissions as
// that record's description lays them down), without making its texts on
// the heap: a save writes every node.
void writeNode(jsontext::Writer& w, const NodeRecord& n) {
    auto member = [&w](std::string_view name, std::string_view text) {
        w.name(name);
        w.string(text);
    };
    w.beginObject();
    n.id.withText([&](std::string_view t) { member("id", t); });
    n.token.withText([&](std::string_view t) { member("token", t); });
    member("hostname", n.hostname);
    n.publicKey.withText([&](std::string_view t) { member("publicKey", t); });
    member("address", n.address.text());
    if (!n.publicEndpoint.empty()) member("public", n.publicEndpoint);
    if (!n.local.empty()) {
        w.name("local");
        w.beginArray();
        for (const std::string& l : n.local) w.string(l);
        w.endArray();
    }
    w.endObject();
}

// The text of the whole state in the file's layout, handed to sink in
// pieces: exactly what writing the disk record would give.
void writeState(const StateView& state, jsontext::ChunkSink sink) {
    jsontext::Writer w(jsontext::Layout::Indented, SaveChunkBytes, std::move(sink));
    w.beginObject();
    if (!state.cidr.empty()) {
        w.name("cidr");
        w.string(state.cidr);
    }
    if (!state.authKey.empty()) {
        w.name("authKey");
        w.string(state.authKey);
    }
    if (!state.nodes.empty()) {
        w.name("nodes");
        w.beginArray();
        state.nodes.forEach([&](const NodeRecord& n) { writeNode(w, n); });
        w.endArray();
    }
    w.endObject();
    w.endLine();
    w.flush();
}

}  // namespace

errs::Result<std::unique_ptr<StateFile>> StateFile::create(const std::string& dir) {
    if (auto err = fsys::makeDirs(dir); !err.ok()) return err;
    return std::unique_ptr<StateFile>(new StateFile(fsys::joinPath(dir, "state.json")));
}

errs::Result<DiskState> StateFile::load() {
    auto content = fsys::readFile(path_);
    if (!content.ok()) {
        if (fsys::isNotExist(content.error())) return DiskState{};
        return content.error();
    }
    DiskState loaded;
    if (auto err = jsontext::readWhole(*content, loaded); !err.ok()) return err.wrap("read state: %w");
    return loaded;
}

errs::Error StateFile::save(const std::vector<Change>&, const StateView& state) {
    const std::string tmp = path_ + ".tmp";
    auto file = fsys::SyncedFile::create(tmp);
    if (!file.ok()) return file.error();
    errs::Error writeErr;
    std::uint64_t bytes = 0;
    writeState(state, [&](std::string_view chunk) {
        if (writeErr.ok()) writeErr = file->write(chunk);
        bytes += chunk.size();
        // Making and writing a large state keeps the processor busy for a
        // long time without blocking; under a real-time policy nothing of
        // the same priority preempts it. Giving the processor up after each
        // piece lets a waiting relay or HTTP thread in between.
        std::this_thread::yield();
    });
    if (!writeErr.ok()) return writeErr;
    if (auto err = file->finish(); !err.ok()) return err;
    if (auto err = fsys::replaceFile(tmp, path_); !err.ok()) return err;
    savedBytes_ = bytes;
    return {};
}

}  // namespace tarnwick::coord
