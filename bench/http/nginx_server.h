// nginx as the reference for a small answer: one worker pinned to the server
// CPU, answering GET path with a fixed body from its configuration. Its
// configuration, logs and pid file live in a temporary directory; it is
// stopped when the object goes away.
#pragma once

#include "support/process.h"
#include "support/tempdir.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::benchhttp {

class NginxServer {
public:
    NginxServer(const std::string& nginx, const std::string& path, const std::string& body);
    ~NginxServer();

    std::uint16_t port() const { return port_; }

private:
    testsupport::TempDir dir_;
    std::uint16_t port_;
    std::unique_ptr<testsupport::Process> process_;
};

}  // namespace tarnwick::benchhttp
