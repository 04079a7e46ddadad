#include "http/nginx_server.h"

#include "http/pinned_process.h"

#include <csignal>
#include <fstream>

namespace tarnwick::benchhttp {

namespace {

// The body as a quoted string of the configuration language.
std::string quoted(const std::string& body) {
    std::string out = "'";
    for (char c : body) {
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

// Like tarnwick-server, it keeps no request log and serves any number of
// requests on one connection.
NginxServer::NginxServer(const std::string& nginx, const std::string& path, const std::string& body)
    : port_(freePort()) {
    std::ofstream(dir_ / "nginx.conf") << "worker_processes 1;\n"
                                       << "pid " << (dir_ / "nginx.pid") << ";\n"
                                       << "error_log " << (dir_ / "error.log") << ";\n"
                                       << "events { worker_connections 1024; }\n"
                                       << "http {\n"
                                       << "  access_log off;\n"
                                       << "  keepalive_requests 1000000000;\n"
                                       << "  default_type application/json;\n"
                                       << "  server {\n"
                                       << "    listen 127.0.0.1:" << port_ << ";\n"
                                       << "    location = " << path << " { return 200 " << quoted(body) << "; }\n"
                                       << "  }\n"
                                       << "}\n";
    process_ = startPinned(ServerCPU, nginx,
                           {"-p", dir_.path(), "-c", dir_ / "nginx.conf", "-e", dir_ / "error.log", "-g",
                            "daemon off;"});
    awaitAnswer(port_, path);
}

NginxServer::~NginxServer() {
    // TERM makes the master stop its worker before it exits itself.
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
}

}  // namespace tarnwick::benchhttp
