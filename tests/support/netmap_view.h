// One node's network map as the store's records, for tests that look at
// what a map holds rather than at its bytes.
#pragma once

#include "coord/store.h"

#include <string>
#include <vector>

namespace tarnwick::testsupport {

struct NetmapView {
    std::string cidr;
    coord::RecordPtr self;
    std::vector<coord::RecordPtr> peers;  // every other node, in registration order
};

inline errs::Result<NetmapView> netmapOf(coord::Store& store, const coord::AuthorizedNode& node) {
    auto update = store.Netmap(node);
    if (!update.ok()) return update.error();
    NetmapView view{update->cidr, nullptr, {}};
    for (std::size_t i = 0; i < update->nodes.size(); ++i) {
        if (i == update->self) {
            view.self = update->nodes.at(i);
        } else {
            view.peers.push_back(update->nodes.at(i));
        }
    }
    return view;
}

}  // namespace tarnwick::testsupport
