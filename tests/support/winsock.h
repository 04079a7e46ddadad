// Windows sockets work only once a process has started Winsock.
#pragma once

namespace tarnwick::testsupport {

// Starts Winsock once for the whole process; later calls do nothing.
void startWinsock();

}  // namespace tarnwick::testsupport
