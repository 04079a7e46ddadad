// What a server reports as it serves, for those who count it. Called on the
// serving threads, at the same time from several: implementations must be
// safe for that and quick.
#pragma once

#include <chrono>
#include <string_view>

namespace tarnwick::httpserve {

class ServerObserver {
public:
    virtual ~ServerObserver() = default;
    virtual void connectionOpened() = 0;
    virtual void connectionClosed() = 0;
    // One answered request. route is the path of the route that served it,
    // empty when the server or the router answered on its own; took runs from
    // the end of the request header to the end of the answer's write.
    virtual void requestAnswered(std::string_view route, int status, std::chrono::nanoseconds took) = 0;
};

}  // namespace tarnwick::httpserve
