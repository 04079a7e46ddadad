#include "coord/state_file.h"

#include "coord/state.h"
#include "fsys/files.h"
#include "heap/release.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::coord {

namespace {

// The size of the pieces in which a save writes the state file.
constexpr std::size_t SaveChunkBytes = 1024 * 1024;

// A text kept as bytes goes out as its digits, which need no escaping; a
// text of another form is quoted as any string.
template <class Form>
void appendQuoted(std::string& out, const PackedText<Form>& text) {
    const auto* bytes = text.bytes();
    if (!bytes) return jsontext::appendQuoted(out, *text.oddText());
    const std::size_t at = out.size();
    out.resize(at + Form::TextSize + 2);
    out[at] = '"';
    Form::unpackTo(*bytes, out.data() + at + 1);
    out.back() = '"';
}

// One node exactly as the indented writer lays down its DiskNode (members,
// order and omissions as that record's description gives them) at its place
// in the file, an element of the top object's "nodes" array. A save writes
// every node, so each goes out in a few appends of whole lines and without
// making its texts on the heap.
void appendNode(std::string& out, const NodeRecord& n) {
    using namespace std::string_view_literals;
    out += "{\n      \"id\": "sv;
    appendQuoted(out, n.id);
    out += ",\n      \"token\": "sv;
    appendQuoted(out, n.token);
    out += ",\n      \"hostname\": "sv;
    jsontext::appendQuoted(out, n.hostname);
    out += ",\n      \"publicKey\": "sv;
    appendQuoted(out, n.publicKey);
    out += ",\n      \"address\": "sv;
    jsontext::appendQuoted(out, n.address.text());
    if (!n.publicEndpoint.empty()) {
        out += ",\n      \"public\": "sv;
        jsontext::appendQuoted(out, n.publicEndpoint);
    }
    if (!n.local.empty()) {
        out += ",\n      \"local\": ["sv;
        std::string_view lineStart = "\n        "sv;
        for (const std::string& l : n.local) {
            out += lineStart;
            lineStart = ",\n        "sv;
            jsontext::appendQuoted(out, l);
        }
        out += "\n      ]"sv;
    }
    if (!n.origin.joinKeyID.empty()) {
        out += ",\n      \"joinKey\": "sv;
        jsontext::appendQuoted(out, n.origin.joinKeyID);
    }
    if (n.origin.ephemeral) out += ",\n      \"ephemeral\": true"sv;
    if (n.lastSeen != 0) {
        out += ",\n      \"lastSeen\": "sv;
        out += std::to_string(n.lastSeen);
    }
    out += "\n    }"sv;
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
    if (!state.joinKey.empty()) {
        w.name("authKey");
        w.string(state.joinKey);
    }
    if (state.joinKeyDisabled) {
        w.name("authKeyDisabled");
        w.boolean(true);
    }
    if (!state.nodes.empty()) {
        w.name("nodes");
        w.beginArray();
        state.nodes.forEach([&](const NodeRecord& n) { w.value([&](std::string& out) { appendNode(out, n); }); });
        w.endArray();
    }
    if (!state.joinKeys.empty()) {
        w.name("joinKeys");
        w.beginArray();
        for (const DiskJoinKey& k : state.joinKeys) jsontext::writeRecord(w, k);
        w.endArray();
    }
    if (!state.adminTokens.empty()) {
        w.name("adminTokens");
        w.beginArray();
        for (const DiskAdminToken& t : state.adminTokens) jsontext::writeRecord(w, t);
        w.endArray();
    }
    w.endObject();
    w.endLine();
    w.flush();
}

}  // namespace

RecordPtr recordOf(const DiskNode& n) {
    return NodeRecord::make(NodeID::fromText(n.ID), NodeToken::fromText(n.Token), n.Hostname,
                            PublicKey::fromText(n.PublicKey), NodeAddress::fromText(n.Address), n.Public, n.Local,
                            NodeOrigin{n.JoinKey, n.Ephemeral}, n.LastSeen);
}

StateView viewOf(DiskState loaded) {
    std::vector<RecordPtr> records;
    records.reserve(loaded.Nodes.size());
    for (const DiskNode& n : loaded.Nodes) records.push_back(recordOf(n));
    // The loaded texts are freed together, once every record is made: freed
    // node by node, the texts a record keeps only as bytes (ID, token, key)
    // would leave small holes between the records, which never join and
    // into which later allocations scatter (a typed network map of 100,000
    // nodes took three times as long per node as one of 1,000). Freed
    // together they join into free blocks that later allocations fill in
    // order; the pages they leave go back to the system.
    StateView view{std::move(loaded.CIDR), std::move(loaded.JoinKey), NodeList(std::move(records)),
                   loaded.JoinKeyDisabled, std::move(loaded.JoinKeys), std::move(loaded.AdminTokens)};
    loaded = {};
    heap::releaseFree();
    return view;
}

errs::Result<std::unique_ptr<StateFile>> StateFile::open(const std::string& dir) {
    if (auto err = fsys::makeDirs(dir); !err.ok()) return err;
    return std::unique_ptr<StateFile>(new StateFile(fsys::joinPath(dir, "state.json")));
}

errs::Result<StateView> StateFile::load() {
    DiskState loaded;
    {
        auto content = fsys::readFile(path_);
        if (!content.ok()) {
            if (fsys::isNotExist(content.error())) return StateView{};
            return content.error();
        }
        if (auto err = jsontext::readWhole(*content, loaded); !err.ok()) return err.wrap("read state: %w");
    }
    return viewOf(std::move(loaded));
}

errs::Error StateFile::save(const std::vector<Change>&, const StateView& state) {
    const std::string tmp = path_ + ".tmp";
    auto file = fsys::SyncedFile::open(tmp);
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
