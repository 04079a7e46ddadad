// The head of an answer (status line and headers) and whether its body
// follows: the body is sent from the response's own parts, so that a large
// body is never copied behind the head.
#pragma once

#include <string>
#include <string_view>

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
    bool sendsBody = false;  // the response's body and sharedBody follow the head
};
Wire responseWire(const Response& response, const Framing& framing, std::string_view date);

}  // namespace tarnwick::httpserve
