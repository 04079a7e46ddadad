// The admin API's answers: JSON with its status, errors as {"error": text}.
#pragma once

#include "httpserve/message.h"
#include "jsontext/writer.h"

#include <string>

namespace tarnwick::admin {

template <class R>
void writeJson(httpserve::Response& w, int status, const R& record) {
    w.status = status;
    w.set("Content-Type", "application/json");
    w.body = jsontext::toText(record, jsontext::Layout::Compact);
}

void writeError(httpserve::Response& w, int status, std::string message);

}  // namespace tarnwick::admin
