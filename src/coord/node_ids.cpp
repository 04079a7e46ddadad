#include "coord/node_ids.h"

#include "codec/hex.h"

namespace coord {

std::optional<NodeIDs::Bytes> NodeIDs::pack(std::string_view id) {
    if (id.size() != 32) return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | codec::hexDigit(c));
    }
    return bytes;
}

void NodeIDs::assign(const std::vector<nodeDisk>& nodes) {
    entries_.clear();
    entries_.reserve(nodes.size());
    for (const nodeDisk& n : nodes) append(n.ID);
}

void NodeIDs::append(std::string_view id) {
    auto bytes = pack(id);
    entries_.push_back(Entry{bytes.value_or(Bytes{}), bytes.has_value()});
}

long NodeIDs::find(std::string_view id, const std::vector<nodeDisk>& nodes) const {
    // Texts in the usual form are equal exactly when their packed bytes are;
    // a text in another form can only equal an ID stored in that same form.
    if (auto bytes = pack(id)) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].isHex && entries_[i].bytes == *bytes) return static_cast<long>(i);
        }
        return -1;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].isHex && nodes[i].ID == id) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace coord
