// A TCP relay on loopback for tests that must freeze or silence an ERP server without touching
// the shared one: the test stops this process (SIGSTOP) instead of the server.
//
//   kelvara_test_relay TARGET_PORT   relays every connection to localhost:TARGET_PORT, whichever
//                                    of the addresses localhost names answers
//   kelvara_test_relay --silent      accepts connections and never answers
//
// Prints the port it listens on, then a line break, on standard output; then a line "accepted"
// for every connection it takes.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int listenOnLoopback() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)) {
        std::perror("listen");
        std::exit(1);
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return fd;
}

// A server may listen on ::1 or 127.0.0.1 alone, and /etc/hosts may name either first.
int connectTo(const char* port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo("localhost", port, &hints, &addresses) != 0) return -1;
    int fd = -1;
    for (const addrinfo* a = addresses; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(addresses);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TARGET_PORT | --silent\n", argv[0]);
        return 2;
    }
    const bool silent = std::strcmp(argv[1], "--silent") == 0;
    const int listener = listenOnLoopback();
    // Pairs of sockets: fds[2k] and fds[2k+1] relay to each other; a silent relay has no peer.
    std::vector<int> fds;
    char buffer[65536];
    for (;;) {
        std::vector<pollfd> polled{{listener, POLLIN, 0}};
        for (const int fd : fds)
            polled.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
        if (poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents & POLLIN) {
            const int client = accept(listener, nullptr, nullptr);
            const int server = silent ? -1 : connectTo(argv[1]);
            std::printf("accepted\n");
            std::fflush(stdout);
            if (!silent && server < 0) {
                close(client);
            } else {
                fds.push_back(client);
                fds.push_back(server);
            }
        }
        // Only the sockets polled: a pair accepted just now has no poll result yet.
        for (std::size_t i = 0; i + 1 < polled.size(); ++i) {
            if (fds[i] < 0 || !(polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            const int peer = fds[i ^ 1];
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
                if (peer >= 0) shutdown(peer, SHUT_WR);
                continue;
            }
            for (ssize_t done = 0; peer >= 0 && done < n;) {
                const ssize_t written = write(peer, buffer + done, static_cast<size_t>(n - done));
                if (written <= 0) break;
                done += written;
            }
        }
    }
}
