/*
 * Takes request targets apart, looks up and replaces headers, and builds simple answers. A target
 * is first reduced to its path and query, then split at the question mark, and only the path is
 * decoded here. Header names are compared without regard to case for both requests and responses.
 */
#include "httpserve/message.h"

#include <algorithm>
#include <optional>

#include "httpserve/ascii.h"
#include "httpserve/percent.h"

namespace tarnwick::httpserve {
namespace {

// The path and query of a target: the target itself in origin form
// ("/path?query"), the part after the authority in absolute form
// ("http://host:port/path?query"); nothing for any other form.
std::optional<std::string_view> originPart(std::string_view target) {
    if (target.starts_with('/')) return target;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() < scheme.size() || !equalFold(target.substr(0, scheme.size()), scheme)) continue;
        std::string_view afterScheme = target.substr(scheme.size());
        std::size_t authorityEnd = afterScheme.find_first_of("/?");
        return authorityEnd == std::string_view::npos ? std::string_view() : afterScheme.substr(authorityEnd);
    }
    return std::nullopt;
}

}  // namespace

bool Request::setTarget(std::string requestTarget) {
    // Stored first because the views taken below point into this member. After a false return it
    // holds the new target, while path and query keep their earlier values.
    target = std::move(requestTarget);
    std::optional<std::string_view> origin = originPart(target);
    if (!origin) return false;
    std::size_t mark = origin->find('?');
    // Splitting comes before decoding, so an escaped "%3F" becomes a question mark within the path
    // and does not start the query.
    std::optional<std::string> decoded = percentDecode(origin->substr(0, mark), Plus::Literal);
    if (!decoded) return false;
    path = decoded->empty() ? "/" : std::move(*decoded);
    query = mark == std::string_view::npos ? std::string() : std::string(origin->substr(mark + 1));
    return true;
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

std::size_t Response::bodySize() const {
    std::size_t size = body.size();
    for (const SharedBytes& part : sharedBody) size += part.bytes.size();
    return size;
}

Response plainText(int status, std::string body) {
    Response response;
    response.status = status;
    response.set("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

}  // namespace tarnwick::httpserve
