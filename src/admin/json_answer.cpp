#include "admin/json_answer.h"

#include "apimessages/messages.h"

namespace tarnwick::admin {

void writeError(httpserve::Response& w, int status, std::string message) {
    writeJson(w, status, apimessages::ErrorResponse{std::move(message)});
}

}  // namespace tarnwick::admin
