#pragma once

namespace kelvara::test {

// A loopback port that takes no connection, as a host that does not answer: its listener's
// backlog is full and never accepted from, so the kernel drops every further connect's SYN and
// the connect waits out its retries. close() ends it: the next retry is refused.
class SilentPort {
public:
    SilentPort();  // throws std::runtime_error when the socket cannot be made
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int port() const { return port_; }
    void close();

private:
    int listener_ = -1;
    int filler_ = -1;  // the one connection the backlog holds
    int port_ = 0;
};

}  // namespace kelvara::test
