// One node's network map as plain node snapshots, for tests that look at
// what a map holds rather than at its bytes.
#pragma once

#include "coord/store.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testsupport {

struct NetmapView {
    std::string cidr;
    coord::Node self;
    std::vector<coord::Node> peers;  // every other node, in registration order
};

inline errs::Result<NetmapView> netmapOf(coord::Store& store, std::string_view id, std::string_view token) {
    auto update = store.Netmap(id, token);
    if (!update.ok()) return update.error();
    NetmapView view{update->cidr, {}, {}};
    std::size_t position = 0;
    update->nodes.forEach([&](const coord::NodeRecord& n) {
        if (position++ == update->self) {
            view.self = n.toNode();
        } else {
            view.peers.push_back(n.toNode());
        }
    });
    return view;
}

}  // namespace tarnwick::testsupport
