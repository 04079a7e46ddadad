// The JSON bodies that nodes and the server exchange over the control API.
// Each record is described once, for both reading and writing.
#pragma once

#include "jsontext/fields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::apimessages {

using jsontext::always, jsontext::whenNotEmpty;

// Body of POST /v1/register.
struct RegisterRequest {
    std::string JoinKey;
    std::string PublicKey;
    std::string Hostname;
};
constexpr auto jsonFields(const RegisterRequest*) {
    return std::tuple{always("authKey", &RegisterRequest::JoinKey), always("publicKey", &RegisterRequest::PublicKey),
                      always("hostname", &RegisterRequest::Hostname)};
}

// Answer to a successful registration: the only answer that carries a token.
struct RegisterResponse {
    std::string NodeID;
    std::string Token;
    std::string Address;
    std::string CIDR;
    std::string Relay;
};
constexpr auto jsonFields(const RegisterResponse*) {
    return std::tuple{always("nodeId", &RegisterResponse::NodeID), always("token", &RegisterResponse::Token),
                      always("address", &RegisterResponse::Address), always("cidr", &RegisterResponse::CIDR),
                      always("relay", &RegisterResponse::Relay)};
}

// Body of POST /v1/endpoints.
struct EndpointsRequest {
    std::string Public;
    std::vector<std::string> Local;
};
constexpr auto jsonFields(const EndpointsRequest*) {
    return std::tuple{always("public", &EndpointsRequest::Public), always("local", &EndpointsRequest::Local)};
}

// One node as the network map shows it; it has no token.
struct Peer {
    std::string NodeID;
    std::string Hostname;
    std::string PublicKey;
    std::string Address;
    std::string Public;
    std::vector<std::string> Local;
};
constexpr auto jsonFields(const Peer*) {
    return std::tuple{always("nodeId", &Peer::NodeID),       always("hostname", &Peer::Hostname),
                      always("publicKey", &Peer::PublicKey), always("address", &Peer::Address),
                      whenNotEmpty("public", &Peer::Public), whenNotEmpty("local", &Peer::Local)};
}

// Answer to GET /v1/netmap. Peers is written as [] when empty, never null.
struct NetmapResponse {
    std::string CIDR;
    std::string Relay;
    Peer Self;
    std::vector<Peer> Peers;
};
constexpr auto jsonFields(const NetmapResponse*) {
    return std::tuple{always("cidr", &NetmapResponse::CIDR), always("relay", &NetmapResponse::Relay),
                      always("self", &NetmapResponse::Self), always("peers", &NetmapResponse::Peers)};
}

// Answer to GET /v1/network.
struct NetworkResponse {
    std::string CIDR;
    std::int64_t Used = 0;
    std::int64_t Free = 0;
};
constexpr auto jsonFields(const NetworkResponse*) {
    return std::tuple{always("cidr", &NetworkResponse::CIDR), always("used", &NetworkResponse::Used),
                      always("free", &NetworkResponse::Free)};
}

// Body of every error answer of the API's own handlers.
struct ErrorResponse {
    std::string Error;
};
constexpr auto jsonFields(const ErrorResponse*) { return std::tuple{always("error", &ErrorResponse::Error)}; }

}  // namespace tarnwick::apimessages
