#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <optional>

#include "batch/ProgramFolder.h"
#include "support/ErrorCapture.h"
#include "support/TempFolder.h"

namespace kelvara::test {
namespace {

// Sets or removes an environment variable of this process until the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<QString> value)
        : name_(name),
          previous_(qEnvironmentVariableIsSet(name) ? std::optional(qEnvironmentVariable(name))
                                                    : std::nullopt) {
        set(value);
    }
    ~ScopedVariable() { set(previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<QString>& value) {
        if (value) {
            qputenv(name_, value->toUtf8());
        } else {
            qunsetenv(name_);
        }
    }
    const char* name_;
    std::optional<QString> previous_;
};

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ProgramFolder, TheOptionThenAPortableFolderThenTheUsersDataFolder) {
    TempFolder given, portable, installed, home, dataHome;
    touch(portable.file(QStringLiteral("dblink.udl")));
    const ScopedVariable homeVariable("HOME", home.path());
    const QString homeFolder = home.file(QStringLiteral(".local/share/kelvara"));
    const QString dataHomeFolder = dataHome.file(QStringLiteral("kelvara"));
    struct Case {
        const char* what;
        QString given;
        QString executableFolder;
        std::optional<QString> xdgDataHome;
        QString expected;
    } cases[] = {
        {"--folder, even beside a data link file", given.path(), portable.path(), {}, given.path()},
        {"--folder without a data link file", given.path(), installed.path(), {}, given.path()},
        {"the executable's folder with a data link file",
         {},
         portable.path(),
         dataHome.path(),
         portable.path()},
        {"XDG_DATA_HOME", {}, installed.path(), dataHome.path(), dataHomeFolder},
        {"no XDG_DATA_HOME", {}, installed.path(), std::nullopt, homeFolder},
        {"a relative XDG_DATA_HOME is ignored",
         {},
         installed.path(),
         QStringLiteral("rel"),
         homeFolder},
    };
    for (const Case& c : cases) {
        const ScopedVariable xdg("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(programFolder(c.given, c.executableFolder), c.expected) << c.what;
        EXPECT_TRUE(QFileInfo(c.expected).isDir()) << c.what;
    }

    // A relative --folder is the working directory's.
    EXPECT_EQ(programFolder(QStringLiteral("sub"), installed.path()),
              QDir::current().absoluteFilePath(QStringLiteral("sub")));
}

TEST(ProgramFolder, AUserDataFolderThatCannotBeMadeIsAnError) {
    TempFolder installed, home;
    touch(home.file(QStringLiteral("plain")));
    const ScopedVariable xdg("XDG_DATA_HOME", home.file(QStringLiteral("plain")));
    EXPECT_EQ(errorOf([&] { programFolder({}, installed.path()); }),
              QStringLiteral("Cannot create folder \"%1\"")
                  .arg(home.file(QStringLiteral("plain/kelvara"))));
}

// The installed layout: programs in a folder of their own, the operator's files in the user's
// data folder, which the demo data lays out ready for a first export.
class InstalledLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [from, name] : {std::pair{KELVARA_EXECUTABLE, "kelvara"},
                                         {KELVARA_DEMO_DATA_EXECUTABLE, "kelvara-demo-data"}}) {
            ASSERT_TRUE(QFile::copy(QString::fromUtf8(from), bin.file(QString::fromUtf8(name))));
        }
    }

    struct Run {
        int exitCode;
        QString out;
        QString err;
    };
    Run run(const char* program, const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.insert(QStringLiteral("HOME"), home.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(bin.file(QString::fromUtf8(program)), arguments);
        process.waitForFinished(-1);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QString dataFolder() const { return home.file(QStringLiteral(".local/share/kelvara")); }

    TempFolder bin, home;
};

TEST_F(InstalledLayoutTest, MissingFilesAreNamedInTheUsersDataFolder) {
    const Run batch = run("kelvara", {QStringLiteral("export"), QStringLiteral("items")});
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_TRUE(batch.err.contains(
        QStringLiteral("Data link file \"%1/dblink.udl\" not found.").arg(dataFolder())))
        << batch.err.toStdString();
    EXPECT_TRUE(QFileInfo(dataFolder()).isDir());
}

TEST_F(InstalledLayoutTest, TheDemoDataIsReadyForAFirstExport) {
    const Run demo = run("kelvara-demo-data", {});
    ASSERT_EQ(demo.exitCode, 0) << demo.err.toStdString();
    EXPECT_EQ(demo.out, dataFolder() + u'\n');
    EXPECT_TRUE(QFileInfo(dataFolder() + QStringLiteral("/txt")).isDir());

    const Run batch = run("kelvara", {QStringLiteral("export"), QStringLiteral("stores")});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_TRUE(batch.out.startsWith(
        QStringLiteral("export stores: 2 rows written to %1/txt/Shop").arg(dataFolder())))
        << batch.out.toStdString();

    // --folder names another folder, for both programs alike.
    TempFolder other;
    ASSERT_EQ(run("kelvara-demo-data", {QStringLiteral("--folder"), other.path()}).exitCode, 0);
    const Run elsewhere = run("kelvara", {QStringLiteral("--folder"), other.path(),
                                          QStringLiteral("export"), QStringLiteral("stores")});
    EXPECT_TRUE(elsewhere.out.contains(other.path() + QStringLiteral("/txt/Shop")))
        << elsewhere.out.toStdString() << elsewhere.err.toStdString();
}

TEST_F(InstalledLayoutTest, CommandLineOfTheWholeRun) {
    EXPECT_EQ(run("kelvara", {QStringLiteral("--version")}).out,
              QStringLiteral("kelvara " KELVARA_VERSION "\n"));
    struct Case {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("--folder")}, "kelvara: --folder needs a folder\n"},
        {{QStringLiteral("export"), QStringLiteral("items"), QStringLiteral("--folder"), {}},
         "kelvara: --folder needs a folder\n"},
        {{QStringLiteral("--folder"), QStringLiteral("a"), QStringLiteral("--folder"),
          QStringLiteral("b"), QStringLiteral("export"), QStringLiteral("items")},
         "kelvara: --folder given twice\n"},
    };
    for (const Case& c : cases) {
        const Run wrong = run("kelvara", c.arguments);
        EXPECT_EQ(wrong.exitCode, 2) << c.reason;
        EXPECT_TRUE(wrong.err.startsWith(QString::fromUtf8(c.reason))) << wrong.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dataFolder())) << "wrong arguments make no folder";
}

}  // namespace
}  // namespace kelvara::test
