#include "platform/can_socket.h"

namespace platform {

// SocketCAN is a Linux facility; a Windows port map cannot name it.
std::unique_ptr<CanSocket> CanSocket::open(const std::string &, std::string &error) {
    error = "SocketCAN is not available on Windows";
    return nullptr;
}

std::unique_ptr<CanSocket> CanSocket::adopt(intptr_t, std::string &error) {
    error = "SocketCAN is not available on Windows";
    return nullptr;
}

} // namespace platform
