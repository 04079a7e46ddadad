#include "coord/node_list.h"

#include "heap/release.h"

#include <algorithm>
#include <iterator>

namespace tarnwick::coord {

NodeList::NodeList(std::vector<RecordPtr> nodes) : size_(nodes.size()) {
    for (std::size_t start = 0; start < nodes.size(); start += ChunkSize) {
        const std::size_t end = std::min(nodes.size(), start + ChunkSize);
        chunks_.push_back(std::make_shared<const Chunk>(std::make_move_iterator(nodes.begin() + start),
                                                        std::make_move_iterator(nodes.begin() + end)));
    }
}

NodeList NodeList::fromDisk(std::vector<DiskNode> loaded) {
    std::vector<RecordPtr> records;
    records.reserve(loaded.size());
    for (const DiskNode& n : loaded) records.push_back(NodeRecord::fromDisk(n));
    // The loaded texts are freed together, once every record is made: freed
    // node by node, the texts a record keeps only as bytes (ID, token, key)
    // would leave small holes between the records, which never join and
    // into which later allocations scatter (a typed network map of 100,000
    // nodes took three times as long per node as one of 1,000). Freed
    // together they join into free blocks that later allocations fill in
    // order; the pages they leave go back to the system.
    loaded = {};
    heap::releaseFree();
    return NodeList(std::move(records));
}

void NodeList::append(RecordPtr node) {
    if (size_ % ChunkSize == 0) {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(ChunkSize);
        chunks_.push_back(std::move(chunk));
    }
    auto changed = std::make_shared<Chunk>(*chunks_.back());
    changed->push_back(std::move(node));
    chunks_.back() = std::move(changed);
    ++size_;
}

void NodeList::replace(std::size_t i, RecordPtr node) {
    auto& slot = chunks_[i / ChunkSize];
    auto changed = std::make_shared<Chunk>(*slot);
    (*changed)[i % ChunkSize] = std::move(node);
    slot = std::move(changed);
}

void NodeList::remove(std::size_t i) {
    std::vector<RecordPtr> kept;
    kept.reserve(size_ - 1);
    for (std::size_t j = 0; j < size_; ++j) {
        if (j != i) kept.push_back(at(j));
    }
    *this = NodeList(std::move(kept));
}

}  // namespace tarnwick::coord
