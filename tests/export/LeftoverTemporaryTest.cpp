/*
 * Checks that an export deletes the temporary files left by FileInOnePiece writers that died
 * mid-write, and nothing else. ChildWriter forks a process that opens and partly writes a
 * FileInOnePiece, then either kills itself at once or waits for the test to end it. The test fills
 * the text folder with killed writers' temporaries, look-alike names, a directory, a link and two
 * live writers. It then runs one export and compares the folder's full listing with what should
 * remain.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "ExportFixture.h"
#include "export/FileInOnePiece.h"
#include "export/TextExport.h"

namespace kelvara::test {
namespace {

// A writer in a child process that has written part of its file: killed at once, as by kill -9
// or a power cut, or left running until the test ends it.
class ChildWriter {
public:
    enum class End { KilledAtOnce, Running };
    // The pipe lets the parent wait until the child has written. For Running, the child sends one
    // byte after its write; for KilledAtOnce it sends nothing, and the parent's read ends when the
    // child's death closes its write end.
    ChildWriter(const QString& path, End end) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            FileInOnePiece file(path);
            file.write("part of the file\r\n");
            // SIGKILL runs no cleanup, so the partly written temporary stays on disk as it would
            // after a crash.
            if (end == End::KilledAtOnce) ::raise(SIGKILL);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "w", 1);
            ::pause();
            // _exit skips the atexit handlers and static destructors the child inherited from the
            // test process.
            _exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // For a killed child, this read returns zero bytes at end of file rather than the byte.
        [[maybe_unused]] const ssize_t heard = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        // Reaping here sets pid_ to -1, so the destructor neither signals nor waits again.
        if (end == End::KilledAtOnce) reap();
    }
    ~ChildWriter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    // Copying is deleted because each copy's destructor would kill and wait for the same process.
    ChildWriter(const ChildWriter&) = delete;
    ChildWriter& operator=(const ChildWriter&) = delete;

private:
    void reap() {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
};

// Keeps names ending in .tmp; the look-alikes below pass this filter too, so it finds candidates
// rather than proven temporaries.
QStringList temporaries(const QStringList& names) {
    QStringList found;
    for (const QString& name : names) {
        if (name.endsWith(u".tmp")) found << name;
    }
    return found;
}

class LeftoverTemporaryTest : public ExportFixture {
protected:
    void touch(const QString& name) {
        QFile file(txtFolder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QString exportItems() {
        return exportCurrentTable(0, table, false, progress, folder.path(), clock, {});
    }
};

TEST_F(LeftoverTemporaryTest, AnExportRemovesWhatKilledExportsLeftAndNothingElse) {
    openTable({}, QStringLiteral("SELECT * FROM ITEM"));
    const QString txt = txtFolder() + u'/';
    {
        const ChildWriter killedItem(txt + QStringLiteral("Item20240101000000.TXT"),
                                     ChildWriter::End::KilledAtOnce);
        const ChildWriter killedShop(txt + QStringLiteral("Shop20231231235959.TXT"),
                                     ChildWriter::End::KilledAtOnce);
    }
    // Each killed writer leaves exactly one temporary, so there are two before anything else is
    // added.
    ASSERT_EQ(temporaries(txtFiles()).size(), 2);
    const QStringList killed = temporaries(txtFiles());
    // Names like them that are none of an export's temporary files.
    const QStringList others = {
        QStringLiteral(".Item20240101000000.TXT.1234567.tmp"),    // seven digits
        QStringLiteral(".Item20240101000000.TXT.1234567G.tmp"),   // not hexadecimal
        QStringLiteral(".Item20240101000000.TXT.1234ABCD.tmp"),   // upper case
        QStringLiteral("Item20240101000000.TXT.12345678.tmp"),    // no leading dot
        QStringLiteral(".Item20240101000000.TXT.12345678.tmp~"),  // an editor's copy
        QStringLiteral(".Report20240101000000.TXT.12345678.tmp"),
        QStringLiteral(".Item2024010100000.TXT.12345678.tmp"),  // thirteen digits
        QStringLiteral(".notes.12345678.tmp"),
        QStringLiteral("Item20240101000000.TXT"),
    };
    for (const QString& name : others) touch(name);
    // A directory and a link carry well-formed temporary names, and the test expects the export to
    // leave both in place.
    ASSERT_TRUE(QDir(txtFolder()).mkdir(QStringLiteral(".Order20240101000000.TXT.0000abcd.tmp")));
    const QString outside = folder.file(QStringLiteral("kept.txt"));
    { QFile(outside).open(QIODevice::WriteOnly); }
    ASSERT_TRUE(
        QFile::link(outside, txt + QStringLiteral(".Order20240101000000.TXT.0000abce.tmp")));

    // Running writers, in this process and in another, keep theirs.
    FileInOnePiece runningHere(txt + QStringLiteral("Order20240101000000.TXT"));
    runningHere.write("running\r\n");
    const ChildWriter runningThere(txt + QStringLiteral("Order20240101000001.TXT"),
                                   ChildWriter::End::Running);
    // The two running temporaries have names that are not known in advance, so they are found by
    // removing every known name from the listing.
    QStringList running = temporaries(txtFiles());
    for (const QString& name : killed) running.removeOne(name);
    for (const QString& name : others) running.removeOne(name);
    running.removeOne(QStringLiteral(".Order20240101000000.TXT.0000abcd.tmp"));
    running.removeOne(QStringLiteral(".Order20240101000000.TXT.0000abce.tmp"));
    ASSERT_EQ(running.size(), 2);

    exportItems();

    // Only the killed writers' temporaries are missing from this list; the new Item file is the
    // one this export writes.
    QStringList expected = others + running;
    expected << QStringLiteral(".Order20240101000000.TXT.0000abcd.tmp")
             << QStringLiteral(".Order20240101000000.TXT.0000abce.tmp")
             << QStringLiteral("Item20240305140709.TXT");
    expected.sort();
    // Hidden is required because temporary names begin with a dot.
    QStringList left =
        QDir(txtFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, expected);
    // The link's target outside the folder must still exist.
    EXPECT_TRUE(QFile::exists(outside));

    // Committing after the export still gives the written text, which shows the export left this
    // live writer's temporary alone.
    runningHere.commit();
    EXPECT_EQ(readFile(txt + QStringLiteral("Order20240101000000.TXT")), "running\r\n");
}

}  // namespace
}  // namespace kelvara::test
