#include "SkipCheck.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace kelvara::test {
namespace {

QByteArray skipReason(const ::testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped()) {
            const QByteArray reason = QByteArray(part.message()).trimmed();
            if (!reason.isEmpty()) return reason;
        }
    }
    return {};
}

// The failures it raises count against the case at hand: gtest calls OnTestStart before a case
// runs or is skipped, and this listener's OnTestEnd before the result printer's.
class SkipCheck final : public ::testing::EmptyTestEventListener {
public:
    explicit SkipCheck(QByteArray program) : program_(std::move(program)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        const ::testing::TestSuite* suite =
            ::testing::UnitTest::GetInstance()->current_test_suite();
        if (suite && suite->ad_hoc_test_result().Failed()) {
            ADD_FAILURE() << "Not run: the set-up of its suite failed (above).";
        }
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Skipped()) return;
        const QByteArray reason = skipReason(*test.result());
        if (reason.isEmpty()) {
            ADD_FAILURE() << "Skipped without a stated reason.";
            return;
        }
        const QString log = qEnvironmentVariable("KELVARA_TEST_SKIP_LOG");
        if (log.isEmpty()) return;
        QFile file(log);
        // One write a line in append mode, so that the lines of programs run at once do not mix.
        const QByteArray line = program_ + '.' + test.test_suite_name() + '.' + test.name() + ": " +
                                QByteArray(reason).replace('\n', ' ') + '\n';
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) < 0) {
            ADD_FAILURE() << "Cannot note the skip in " << log.toStdString() << ": "
                          << file.errorString().toStdString();
        }
    }

private:
    QByteArray program_;
};

}  // namespace

int runTestsHoldingSkipsToReasons(const char* argv0) {
    // The listeners own it.
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new SkipCheck(QFileInfo(QString::fromLocal8Bit(argv0)).fileName().toLocal8Bit()));
    return RUN_ALL_TESTS();
}

}  // namespace kelvara::test
