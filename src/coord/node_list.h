// The registered nodes in list order, in chunks that copies of the list
// share: taking a copy costs one pointer per chunk, not one per node, so a
// save or a network map can take the whole list under the store's mutex and
// work on it after releasing the mutex. A change replaces the chunk that it
// touches by a changed copy and never alters a chunk in place, so a copy
// taken earlier keeps what it saw.
#pragma once

#include "coord/node_record.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tarnwick::coord {

class NodeList {
public:
    NodeList() = default;
    // The nodes in this order, as loaded.
    explicit NodeList(std::vector<RecordPtr> nodes);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const NodeRecord& operator[](std::size_t i) const { return *(*chunks_[i / ChunkSize])[i % ChunkSize]; }
    const RecordPtr& at(std::size_t i) const { return (*chunks_[i / ChunkSize])[i % ChunkSize]; }

    void append(RecordPtr node);
    void replace(std::size_t i, RecordPtr node);
    // Takes the node at i out; the nodes after it move up by one. Rebuilds
    // the list, so it costs one pointer copy per node.
    void remove(std::size_t i);

    // Calls f with every node in list order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& chunk : chunks_) {
            for (const RecordPtr& node : *chunk) f(*node);
        }
    }

private:
    static constexpr std::size_t ChunkSize = 256;
    using Chunk = std::vector<RecordPtr>;

    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace tarnwick::coord
