// The embedded engine's lock folder of a user without a home, in /tmp, where another user may
// have taken its name first: a folder open to all, a link, a plain file.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "BatchTestSupport.h"
#include "support/ErpFixture.h"
#include "support/TempFolder.h"

namespace kelvara::test {
namespace {

QString tmpName(uid_t uid, int index) {
    QString name = QStringLiteral("/tmp/kelvara-firebird-%1").arg(uid);
    if (index > 0) name += QStringLiteral("-%1").arg(index);
    return name;
}

// The names of that user's engine folder in /tmp, gone before and after the test.
class TmpNames {
public:
    explicit TmpNames(uid_t uid) : uid_(uid) { removeAll(); }
    ~TmpNames() { removeAll(); }
    TmpNames(const TmpNames&) = delete;
    TmpNames& operator=(const TmpNames&) = delete;

    QString operator[](int index) const { return tmpName(uid_, index); }

    void removeAll() const {
        for (int index = 0; index < 16; ++index) {
            const QString name = tmpName(uid_, index);
            if (QFileInfo(name).isSymLink() || QFileInfo(name).isFile()) {
                QFile::remove(name);
            } else {
                QDir(name).removeRecursively();
            }
        }
    }

private:
    uid_t uid_;
};

class EngineLockFolderTest : public AppTest {
protected:
    void SetUp() override {
        user_ = testUser();
        if (!user_) GTEST_SKIP() << "needs root to make a second user";
    }

    // A demo folder of the user's, laid out as that user.
    QString layOutDemo(const TempFolder& home) const {
        EXPECT_EQ(::chown(QFile::encodeName(home.path()).constData(), user_->uid, user_->gid), 0);
        const QString folder = home.path() + QStringLiteral("/demo");
        const BatchRun demo =
            asUser(reachableProgram(QStringLiteral(KELVARA_DEMO_DATA_EXECUTABLE)), {folder});
        EXPECT_EQ(demo.exitCode, 0) << demo.err.toStdString();
        return folder;
    }

    BatchRun asUser(const QString& program, const QStringList& arguments) const {
        return runAsUser(*user_, program, arguments);
    }

    std::optional<TestUser> user_;
};

// Whatever holds the user's first name, the runs go on in the next one, all of them alike; only
// with every name taken is an engine of the user's refused.
TEST_F(EngineLockFolderTest, ANamePlantedInTmpKeepsNoRunOut) {
    const TmpNames names(user_->uid);
    const QString elsewhere =
        QDir::tempPath() + QStringLiteral("/kelvara-elsewhere-") + QString::number(::getpid());
    const struct {
        const char* what;
        std::function<void()> plant;
    } plants[] = {
        {"a folder open to all",
         [&] {
             QDir().mkdir(names[0]);
             ::chmod(QFile::encodeName(names[0]).constData(), 0777);
         }},
        {"a link to a folder open to all",
         [&] {
             QDir().mkdir(elsewhere);
             ::chmod(QFile::encodeName(elsewhere).constData(), 0777);
             QFile::link(elsewhere, names[0]);
         }},
        {"a plain file",
         [&] {
             QFile file(names[0]);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        names.removeAll();
        plant.plant();
        const TempFolder home;
        const QString folder = layOutDemo(home);
        const BatchRun run = asUser(reachableProgram(QStringLiteral(KELVARA_EXECUTABLE)),
                                    {"--folder", folder, "import", "items", "export", "items"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
        const QFileInfo lock(names[1] + QStringLiteral("/lock"));
        EXPECT_TRUE(lock.isDir()) << "the next name is the user's";
        EXPECT_EQ(lock.ownerId(), user_->uid);
        EXPECT_EQ(QFileInfo(names[1]).permissions() & 0x0077, 0) << "the user's alone";
        // Once the plant is gone, the first free name is not taken up: the runs of the user
        // still open the file with the same lock folder.
        QFile::remove(names[0]);
        QDir(names[0]).removeRecursively();
        const BatchRun later = asUser(reachableProgram(QStringLiteral(KELVARA_EXECUTABLE)),
                                      {"--folder", folder, "import", "items"});
        EXPECT_EQ(later.exitCode, 0) << later.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(names[0]));
        QDir(elsewhere).removeRecursively();
    }

    // Every name taken: a run that opens the ERP database in its own engine says what to do, one
    // that reaches it through a server needs no lock folder.
    names.removeAll();
    for (int index = 0; index < 16; ++index) {
        QFile file(names[index]);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The folder as the demo lays it out, made here: the demo's engine would need a lock folder.
    const BatchFolder folder;
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"),
                           QStringLiteral("%1:%2").arg(user_->uid).arg(user_->gid), folder.path()}),
        0);
    const BatchRun embedded = asUser(folder.program(), {"import", "stores"});
    EXPECT_EQ(embedded.exitCode, 1);
    EXPECT_EQ(embedded.err,
              QStringLiteral("import stores: The Firebird lock folder \"%1\" cannot be used: "
                             "it is no folder. Set FIREBIRD_LOCK to name another, a folder of "
                             "your own.\n")
                  .arg(names[0]))
        << "the folder of the first name is no folder";

    if (!loopbackServerWanted()) GTEST_SKIP() << "set KELVARA_TEST_FIREBIRD=1 for the server";
    shareWithServer(folder.erpDatabase());
    writeErpConfig(
        folder.path(),
        QStringLiteral("127.0.0.1/%1:%2").arg(loopbackServerPort()).arg(folder.erpDatabase()),
        loopbackServerPassword());
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"),
                           QStringLiteral("%1:%2").arg(user_->uid).arg(user_->gid), folder.path()}),
        0);
    const BatchRun served = asUser(folder.program(), {"import", "stores"});
    EXPECT_EQ(served.exitCode, 0) << served.err.toStdString();
    EXPECT_EQ(served.err, QString());
}

}  // namespace
}  // namespace kelvara::test
