/*
 * Binds a listener to a free loopback port and fills its backlog with one connection of its own,
 * so the port answers nothing further. close shuts both sockets.
 */
#include "support/SilentPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kelvara::test {

SilentPort::SilentPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port, and getsockname then reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* const name = reinterpret_cast<sockaddr*>(&address);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 holds one connection; the filler takes it.
    if (listener_ < 0 || ::bind(listener_, name, length) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, name, &length) != 0) {
        close();
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, name, length) != 0) {
        close();
        throw std::runtime_error("cannot fill the backlog");
    }
}

SilentPort::~SilentPort() { close(); }

void SilentPort::close() {
    for (int* fd : {&filler_, &listener_}) {
        // Set to -1, so a later close, as the destructor's after an explicit one, does nothing.
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace kelvara::test
