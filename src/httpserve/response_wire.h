// The bytes of an answer: its head (status line and headers) made here, and
// its body as the handler left it, in its parts, so that a large body is
// sent without being copied behind the head.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "httpserve/message.h"

namespace tarnwick::httpserve {

// How the connection frames an answer.
struct Framing {
    bool headRequest = false;  // headers as for the body, but no body
    bool keepAlive = true;     // false: the connection closes after this answer
    bool http10 = false;       // the request was HTTP/1.0, whose default is to close
};

// The server owns the framing: headers a handler set for Content-Length,
// Transfer-Encoding or Connection are left out, as are headers whose name is
// not a token; line breaks inside values become blanks. Date is added unless
// the handler set one. 1xx, 204 and 304 answers carry no body and no
// Content-Length.
struct Wire {
    std::string head;       // status line and headers, through the empty line
    std::vector<std::string_view> body;  // views of the response's body parts; none when no body is sent
};
Wire responseWire(const Response& response, const Framing& framing, std::string_view date);

}  // namespace tarnwick::httpserve
