// A TCP relay that holds every chunk it reads for a fixed delay before it writes it on, in
// order, each way: a link far away, without a bandwidth limit, for the benchmarks that reach a
// server through it.
//
//   bench_delay_relay LISTEN_PORT TARGET_PORT DELAY_MS
//   listens on 127.0.0.1:LISTEN_PORT and relays each connection to 127.0.0.1:TARGET_PORT; runs
//   until it is killed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    size_t written = 0;
};

// One direction of a connection: what was read from `from`, waiting to go to `to`.
struct Direction {
    int from;
    int to;
    std::deque<Chunk> held;
    bool readEnded = false;
};

struct Connection {
    Direction up;    // client to server
    Direction down;  // server to client
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Chunks go out as they fall due, and a full peer holds up no other connection.
void prepareSocket(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

// Reads what is there into a chunk due after the delay; false once the side has closed.
bool readChunk(Direction& direction, Clock::duration delay) {
    std::vector<char> buffer(64 << 10);
    const ssize_t got = read(direction.from, buffer.data(), buffer.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (got <= 0) return false;
    buffer.resize(static_cast<size_t>(got));
    direction.held.push_back({Clock::now() + delay, std::move(buffer)});
    return true;
}

// Writes the chunks that are due; false when the other side is gone.
bool writeDue(Direction& direction) {
    const Clock::time_point now = Clock::now();
    while (!direction.held.empty() && direction.held.front().due <= now) {
        Chunk& chunk = direction.held.front();
        const ssize_t put = write(direction.to, chunk.bytes.data() + chunk.written,
                                  chunk.bytes.size() - chunk.written);
        if (put < 0) return errno == EAGAIN || errno == EINTR;
        chunk.written += static_cast<size_t>(put);
        if (chunk.written < chunk.bytes.size()) return true;  // the rest when it can take it
        direction.held.pop_front();
    }
    if (direction.readEnded && direction.held.empty()) shutdown(direction.to, SHUT_WR);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT DELAY_MS\n", argv[0]);
        return 2;
    }
    const int listenPort = std::atoi(argv[1]);
    const int targetPort = std::atoi(argv[2]);
    const auto delay = std::chrono::milliseconds(std::atoi(argv[3]));

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(listenPort);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    std::list<Connection> connections;
    for (;;) {
        std::vector<pollfd> polled{{listener, POLLIN, 0}};
        Clock::time_point next = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        for (Connection& c : connections) {
            for (Direction* d : {&c.up, &c.down}) {
                if (!d->readEnded) polled.push_back({d->from, POLLIN, 0});
                if (d->held.empty()) continue;
                if (d->held.front().due > now) {
                    next = std::min(next, d->held.front().due);
                } else {
                    polled.push_back({d->to, POLLOUT, 0});  // due, waiting for room
                }
            }
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, wait.count()));
        }
        poll(polled.data(), polled.size(), timeout);

        if (polled[0].revents & POLLIN) {
            const int client = accept(listener, nullptr, nullptr);
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = loopback(targetPort);
            if (client >= 0 &&
                connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
                prepareSocket(client);
                prepareSocket(server);
                connections.push_back({{client, server, {}, false}, {server, client, {}, false}});
            } else {
                if (client >= 0) close(client);
                close(server);
            }
        }
        for (Connection& c : connections) {
            for (Direction* d : {&c.up, &c.down}) {
                const auto readable = std::find_if(polled.begin() + 1, polled.end(), [&](auto& p) {
                    return p.fd == d->from && p.events == POLLIN;
                });
                if (!d->readEnded && readable != polled.end() &&
                    (readable->revents & (POLLIN | POLLHUP | POLLERR))) {
                    d->readEnded = !readChunk(*d, delay);
                }
            }
        }
        for (auto c = connections.begin(); c != connections.end();) {
            const bool alive = writeDue(c->up) && writeDue(c->down);
            const bool done =
                c->up.readEnded && c->down.readEnded && c->up.held.empty() && c->down.held.empty();
            if (!alive || done) {
                close(c->up.from);
                close(c->down.from);
                c = connections.erase(c);
            } else {
                ++c;
            }
        }
    }
}
