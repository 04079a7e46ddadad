// The reference server: the same serving layer as tarnwick-server, with one
// GET route whose handler answers a body built before the server starts,
// sent from where it is without being copied into each answer.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::benchhttp {

// Serves GET path on 127.0.0.1:port with the given JSON body until the
// process is stopped; returns the server's error.
int runConstantServer(std::uint16_t port, const std::string& path, std::string body);

}  // namespace tarnwick::benchhttp
