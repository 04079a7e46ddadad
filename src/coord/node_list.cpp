/*
 * Builds and edits the chunked list by copy-on-write: an edit fills a new chunk, then swaps its
 * pointer in. Every chunk but the last stays full, which lets an index be split by division and
 * remainder.
 */
#include "coord/node_list.h"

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

void NodeList::append(RecordPtr node) {
    // At size 0, 256 or 512 no chunk has room, so an empty one is added; node 256 then lands in
    // chunk 1, slot 0.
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
    // Refilling from the start keeps the chunks full, as a gap would misplace every later index.
    for (std::size_t j = 0; j < size_; ++j) {
        if (j != i) kept.push_back(at(j));
    }
    *this = NodeList(std::move(kept));
}

}  // namespace tarnwick::coord
