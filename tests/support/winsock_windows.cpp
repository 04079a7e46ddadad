/*
 * Calls WSAStartup in a static's initializer, which C++ runs once even across threads.
 */
#include "support/winsock.h"

#include <winsock2.h>

namespace tarnwick::testsupport {

void startWinsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

}  // namespace tarnwick::testsupport
