#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "support/TempFolder.h"

using namespace Qt::StringLiterals;

namespace kelvara::test {
namespace {

// What gtest prints for a skipped case; ctest takes a case as skipped wherever it shows in the
// output, so a failure here shows the probe's output with it changed.
const QString kSkipMark = u"[  SKIPPED ]"_s;

struct ProbeRun {
    int exitCode;
    QString out;
    QByteArray skipLog;
};

ProbeRun runProbe(const char* filter) {
    TempFolder folder;
    const QString log = folder.file(QStringLiteral("skips.txt"));
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELVARA_TEST_SKIP_LOG"), log);
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(KELVARA_SKIP_CHECK_PROBE),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
    probe.waitForFinished(-1);
    QFile file(log);
    return {probe.exitCode(), QString::fromUtf8(probe.readAll()),
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
}

// ctest counts a case as skipped wherever gtest's mark shows in its output, whatever the exit
// code: a broken fixture and a skip without a reason must fail without it.
TEST(SkipCheckTest, OnlyAStatedReasonSkipsACase) {
    const struct {
        const char* filter;
        bool skipped;
        QByteArray skipLog;
    } cases[] = {
        {"SetUpFails.Case", false, {}},
        {"Skips.WithoutAReason", false, {}},
        {"Skips.ForAStatedReason", true,
         "test_skip_check_probe.Skips.ForAStatedReason: needs what this machine lacks\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const ProbeRun run = runProbe(c.filter);
        EXPECT_EQ(run.exitCode, c.skipped ? 0 : 1)
            << QString(run.out).replace(kSkipMark, u"[ skipped ]"_s).toStdString();
        EXPECT_EQ(run.out.contains(kSkipMark), c.skipped);
        EXPECT_EQ(run.skipLog, c.skipLog);
    }
}

}  // namespace
}  // namespace kelvara::test
