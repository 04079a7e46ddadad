// The admin API's credential check: the request's bearer token must be a
// live admin token. Wrong tokens are counted per source as wrong join keys
// are, and a source over the limit is refused whatever it presents.
#pragma once

#include "coord/api/request_limits.h"
#include "coord/store.h"
#include "httpserve/message.h"

#include <optional>
#include <string>

namespace tarnwick::admin {

class TokenCheck {
public:
    TokenCheck(coord::Store& store, const coord::RequestLimitRules& rules) : store_(store), limits_(rules) {}

    // The ID of the admin token the request carries; otherwise the 401 or
    // 429 answer is written to w and nothing is given.
    std::optional<std::string> check(const httpserve::Request& r, httpserve::Response& w);

private:
    coord::Store& store_;
    coord::RequestLimits limits_;
};

}  // namespace tarnwick::admin
