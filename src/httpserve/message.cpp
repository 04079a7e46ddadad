#include "httpserve/message.h"

#include <algorithm>

#include "httpserve/ascii.h"

namespace httpserve {

void Request::setTarget(std::string requestTarget) {
    target = std::move(requestTarget);
    std::size_t mark = target.find('?');
    path = target.substr(0, mark);
    query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::string_view Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (equalFold(h.name, name)) return h.value;
    }
    return {};
}

void Response::set(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return equalFold(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

Response plainText(int status, std::string body) {
    Response response;
    response.status = status;
    response.set("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

}  // namespace httpserve
