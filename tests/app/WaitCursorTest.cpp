// The cursor the X server shows over the window while a command works, read through a connection
// of the test's own (XFixes) on another thread: the window's thread is the one held by the work.

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "Operator.h"
#include "app/FrmKelvara.h"
#include "support/ErpFixture.h"
#include "support/SilentPort.h"

// Last: Xlib defines names (Bool, Status) that Qt's headers use.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef CursorShape

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// A connection to the display that may ask for the cursor shown (XFixes 2 names it).
Display* openDisplay() {
    Display* display = XOpenDisplay(nullptr);
    int major = 2;
    int minor = 0;
    if (display && !XFixesQueryVersion(display, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

// The image of the cursor the server shows where the pointer is, as its size, hot spot and
// pixels: a theme's wait cursor is an animation, whose frames carry no name of their own.
std::string shownCursor(Display* display) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return "<none>";
    std::string shown = std::to_string(image->width) + 'x' + std::to_string(image->height) + '@' +
                        std::to_string(image->xhot) + ',' + std::to_string(image->yhot) + ':';
    for (int i = 0; i < image->width * image->height; ++i) {
        shown += std::to_string(image->pixels[i] & 0xffffffff) + ' ';
    }
    XFree(image);
    return std::to_string(std::hash<std::string>()(shown));
}

// The shown cursor every 20 ms, from its own thread and connection, until destroyed.
class CursorSamples {
public:
    CursorSamples() : display_(openDisplay()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::string shown = shownCursor(display_);
                {
                    const std::lock_guard lock(mutex_);
                    samples_.push_back({std::chrono::steady_clock::now(), std::move(shown)});
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~CursorSamples() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::string cursor;
    };
    std::vector<Sample> samples() {
        const std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    Display* display_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::thread thread_;
};

class WaitCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::setHeadless(false);
        MessageBox::clearShown();
        display = openDisplay();
        ASSERT_NE(display, nullptr) << "no XFixes on the display";
    }
    void TearDown() override {
        window.reset();
        if (display) XCloseDisplay(display);
        MessageBox::clearShown();
    }
    void open() {
        window = std::make_unique<TFormKelvara>(folder.path());
        showAndRead(*window);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The pointer over a control, as a person about to click it; off its centre, where a click
    // then moves it (xdotool's --sync waits for a move).
    static void pointAt(const QWidget& widget) {
        const QPoint at = widget.mapToGlobal(widget.rect().center() + QPoint(3, 2));
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                     QString::number(at.x()), QString::number(at.y())}),
                  0);
    }
    // The images the server shows, over a second and a half, under the given override cursor.
    std::set<std::string> shownWith(Qt::CursorShape shape) {
        QApplication::setOverrideCursor(shape);
        std::set<std::string> shown;
        for (QDeadlineTimer shownFor(1500); !shownFor.hasExpired();) {
            QTest::qWait(10);
            shown.insert(shownCursor(display));
        }
        QApplication::restoreOverrideCursor();
        QTest::qWait(50);
        return shown;
    }

    ProgramFolder folder{QStringLiteral(
        "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');")};
    std::unique_ptr<TFormKelvara> window;
    Display* display = nullptr;
};

// The ERP host takes no connection: the window's thread waits in the connect, the event loop
// does not run, and the screen shows the wait cursor all the same, from the click to the error.
TEST_F(WaitCursorTest, TheImportShowsTheWaitCursorWhileTheConnectWaits) {
    SilentPort silent;
    writeErpConfig(folder.path(), QStringLiteral("127.0.0.1/%1:/srv/erp.fdb").arg(silent.port()));
    open();
    auto* import = child<QToolButton>(*window, "SpeedButton1");
    pointAt(*import);
    const std::set<std::string> waitCursor = shownWith(Qt::WaitCursor);
    const std::string normalCursor = shownCursor(display);
    ASSERT_EQ(waitCursor.count(normalCursor), 0u);

    BoxAnswer answer({QStringLiteral("Return")});
    const auto clicked = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point closed;
    {
        CursorSamples samples;
        // The next retry of the connect is refused once the port is closed: the command ends.
        std::thread closing([&] {
            std::this_thread::sleep_for(2500ms);
            closed = std::chrono::steady_clock::now();
            silent.close();
        });
        op::click(*import);
        const bool ended = op::waitFor(
            [&] { return answer.answered() && !QApplication::activeModalWidget(); }, 60000);
        closing.join();
        ASSERT_TRUE(ended);
        int waiting = 0;
        int waitFrames = 0;
        for (const CursorSamples::Sample& sample : samples.samples()) {
            // Time for the click to reach the window; then the wait cursor until the port closes.
            if (sample.at < clicked + 500ms || sample.at > closed) continue;
            EXPECT_NE(sample.cursor, normalCursor)
                << std::chrono::duration_cast<std::chrono::milliseconds>(sample.at - clicked)
                       .count()
                << " ms after the click";
            ++waiting;
            // A frame of the animation the reference missed on a loaded machine is no fault.
            if (waitCursor.count(sample.cursor) == 1) ++waitFrames;
        }
        EXPECT_GT(waiting, 50);
        EXPECT_GT(waitFrames * 10, waiting * 8);
    }
    EXPECT_TRUE(answer.text().startsWith(u"Unable to complete network request"))
        << answer.text().toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();
    XSync(display, False);
    EXPECT_EQ(shownCursor(display), normalCursor);
}

// Save and clear under the wait cursor from their start to their end; the clear's question waits
// for the operator under the normal cursor.
TEST_F(WaitCursorTest, SaveAndClearRunUnderTheWaitCursorAndAskUnderTheNormalOne) {
    QDir(folder.path()).mkdir(QStringLiteral("txt"));
    open();
    QList<Qt::CursorShape> whileWorking;
    QList<Qt::CursorShape> whileAsking;
    const auto shape = [] {
        const QCursor* cursor = QApplication::overrideCursor();
        return cursor ? cursor->shape() : Qt::BlankCursor;  // blank: none set
    };
    QObject::connect(window->progressBar(), &QProgressBar::valueChanged, window.get(),
                     [&] { whileWorking << shape(); });
    QObject::connect(&window->currentTable(), &PackingDataSet::rowRemoved, window.get(),
                     [&] { whileWorking << shape(); });
    QTimer askingWatch;
    QObject::connect(&askingWatch, &QTimer::timeout, [&] {
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) whileAsking << shape();
    });
    askingWatch.start(10);

    op::click(*child<QToolButton>(*window, "SpeedButton2"));
    ASSERT_TRUE(op::waitFor([&] { return window->progressBar()->value() == 3; }));
    BoxAnswer yes({QStringLiteral("Return")});
    op::click(*child<QToolButton>(*window, "SpeedButton3"));
    ASSERT_TRUE(op::waitFor([&] { return window->currentTable().isEmpty(); }));
    EXPECT_EQ(yes.texts().size(), 1);

    ASSERT_GE(whileWorking.size(), 4);  // the bar moved, and 3 rows went
    EXPECT_EQ(whileWorking.count(Qt::WaitCursor), whileWorking.size());
    ASSERT_FALSE(whileAsking.isEmpty());
    EXPECT_EQ(whileAsking.count(Qt::ArrowCursor), whileAsking.size());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace kelvara::test
