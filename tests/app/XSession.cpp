#include "XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelvara::test {

namespace {

constexpr int kStartMilliseconds = 20000;
// A common desktop screen, on which the window at a scale factor of 2 barely fits.
constexpr const char* kScreenSize = "1280x1024x24";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "XSession: %s\n", what);
    std::exit(1);
}

// Starts program with args; the child dies with this process. keepFd stays open in the child.
// A quiet child's output goes nowhere.
pid_t spawn(const std::vector<QByteArray>& command, int keepFd = -1, bool quiet = false) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child > 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    if (quiet) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    std::vector<char*> argv;
    for (const QByteArray& arg : command) argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void stop(pid_t& child) {
    if (child <= 0) return;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    child = -1;
}

}  // namespace

XSession::XSession() {
    // Xvfb picks a free display itself and writes its number down the pipe once it listens.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) fail("pipe failed");
    server_ = spawn({"Xvfb", "-displayfd", QByteArray::number(pipeFds[1]), "-screen", "0",
                     kScreenSize, "-nolisten", "tcp"},
                    pipeFds[1]);
    close(pipeFds[1]);
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.endsWith('\n')) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        const int left = kStartMilliseconds - static_cast<int>(clock.elapsed());
        if (left <= 0 || poll(&readable, 1, left) <= 0) fail("Xvfb did not start");
        char buffer[16];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) fail("Xvfb ended before it listened");
        number.append(buffer, got);
    }
    close(pipeFds[0]);
    display_ = ':' + number.trimmed();
    qputenv("DISPLAY", display_);

    // openbox runs its start-up command once it manages the screen.
    const QString readyFile =
        QDir::temp().filePath(QStringLiteral("kelvara-openbox-%1").arg(getpid()));
    QFile::remove(readyFile);
    windowManager_ =
        spawn({"openbox", "--sm-disable", "--startup", "touch " + QFile::encodeName(readyFile)}, -1,
              true);
    while (!QFile::exists(readyFile)) {
        if (clock.elapsed() > kStartMilliseconds || waitpid(windowManager_, nullptr, WNOHANG) != 0)
            fail("openbox did not start");
        QThread::msleep(10);
    }
    QFile::remove(readyFile);
}

XSession::~XSession() {
    stop(windowManager_);
    stop(server_);
}

}  // namespace kelvara::test
