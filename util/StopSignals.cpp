#include "util/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/ErrorText.h"

namespace kelvara {

namespace {

std::atomic<int> receivedSignal{0};
std::atomic<int> firstSignal{0};
std::atomic<bool> endTheWork{false};
int pipeEnds[2] = {-1, -1};

// What the program does, for the line the end of a wait writes: two buffers, so that the handler
// never reads one half written.
constexpr std::size_t kLabelBytes = 128;
char labels[2][kLabelBytes] = {};
std::atomic<int> currentLabel{0};

// The work ends at its next check of stopSignal(), or the window at its next event; a blocking
// call the handlers restart (a full pipe, a busy database, a FIFO) would hold either for ever.
// This long after the first stop signal the process ends where it stands.
constexpr long kStopGraceMs = 1500;
timer_t stopTimer{};
bool stopTimerMade = false;

void appendText(char*& at, const char* end, const char* text) {
    const std::size_t room = static_cast<std::size_t>(end - at);
    const std::size_t length = std::min(std::strlen(text), room);
    std::memcpy(at, text, length);
    at += length;
}

// Async-signal-safe throughout. The line is left out without a label, and rather than waited for
// when standard error takes nothing now.
void onStopGraceOver(int) {
    const int signal = firstSignal.load();
    char line[kLabelBytes + 64];
    char* at = line;
    const char* const end = line + sizeof line;
    const char* label = labels[currentLabel.load()];
    appendText(at, end, label);
    appendText(at, end,
               signal == SIGINT ? ": Interrupted by SIGINT.\n" : ": Interrupted by SIGTERM.\n");
    pollfd error{STDERR_FILENO, POLLOUT, 0};
    if (*label != 0 && ::poll(&error, 1, 0) == 1 && (error.revents & POLLOUT)) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, at - line);
    }
    ::_exit(128 + signal);
}

void onStopSignal(int signal) {
    const int savedErrno = errno;
    if (endTheWork.load(std::memory_order_relaxed)) {
        int none = 0;
        receivedSignal.compare_exchange_strong(none, signal);
    }
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signal) && stopTimerMade) {
        itimerspec grace{};
        grace.it_value.tv_sec = kStopGraceMs / 1000;
        grace.it_value.tv_nsec = (kStopGraceMs % 1000) * 1000000;
        timer_settime(stopTimer, 0, &grace, nullptr);
    }
    const char byte = static_cast<char>(signal);
    // A full pipe already tells the reader; the byte may go.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void installStopSignalHandlers(StopSignalUse use) {
    endTheWork = use == StopSignalUse::EndTheWork;
    if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error(
            QStringLiteral("Cannot create the signal pipe: %1").arg(systemErrorText(errno)));
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    if (!stopTimerMade) {
        struct sigaction graceOver {};
        graceOver.sa_handler = onStopGraceOver;
        sigfillset(&graceOver.sa_mask);
        sigaction(SIGALRM, &graceOver, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        if (timer_create(CLOCK_MONOTONIC, &event, &stopTimer) != 0) {
            throw Error(
                QStringLiteral("Cannot create the stop timer: %1").arg(systemErrorText(errno)));
        }
        stopTimerMade = true;
    }
    // A signal held back since the start comes now, to the handler, with the timer ready.
    const sigset_t stopSignals = stopSignalSet();
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

void holdStopSignals() {
    const sigset_t stopSignals = stopSignalSet();
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
}

void setStopLabel(const QString& label) {
    const int next = 1 - currentLabel.load();
    const QByteArray bytes = label.toUtf8().left(kLabelBytes - 1);
    std::memcpy(labels[next], bytes.constData(), static_cast<std::size_t>(bytes.size()));
    labels[next][bytes.size()] = 0;
    currentLabel.store(next);
}

int stopSignal() { return receivedSignal.load(std::memory_order_relaxed); }

void throwIfStopped() {
    if (const int signal = stopSignal()) throw Interrupted(signal);
}

int stopSignalFd() { return pipeEnds[0]; }

Interrupted::Interrupted(int signal)
    : Error(QStringLiteral("Interrupted by %1")
                .arg(signal == SIGINT    ? QStringLiteral("SIGINT")
                     : signal == SIGTERM ? QStringLiteral("SIGTERM")
                                         : QStringLiteral("signal %1").arg(signal))),
      signal_(signal) {}

}  // namespace kelvara
