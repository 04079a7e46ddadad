#include "support/winsock.h"

#include <winsock2.h>

namespace testsupport {

void startWinsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

}  // namespace testsupport
