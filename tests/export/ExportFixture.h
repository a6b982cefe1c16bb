/*
 * Shared support for the export tests. It offers a fixed clock that makes file names predictable,
 * a progress display that records what it is told, byte helpers, and ExportFixture. ExportFixture
 * gives each test a temporary program folder with a txt subfolder and a packing data set. Each
 * openTable call builds a fresh database file and reopens the connection and data set on it, so a
 * test may switch tables between cases.
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "export/ProgressDisplay.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "util/Clock.h"
#include "util/Error.h"

namespace kelvara::test {

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return time; }
    // This time gives the stamp 20240305140709 that the expected file names carry.
    QDateTime time{QDate(2024, 3, 5), QTime(14, 7, 9)};
};

class RecordedProgress final : public ProgressDisplay {
public:
    void setMaximum(int value) override { maximum = value; }
    int position() const override { return current; }
    void setPosition(int value) override { current = value; }
    // -1 shows that setMaximum was never called.
    int maximum = -1;
    int current = 0;
};

// Bytes as written, NULs included: bytes("a\0b") has three.
template <std::size_t N>
QByteArray bytes(const char (&text)[N]) {
    // N counts the closing NUL, so N - 1 keeps every written byte, including any embedded NULs.
    return QByteArray(text, N - 1);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file reads as <missing>, so it can never pass for an empty export.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A program folder with its "txt" folder and a packing database of the packing tables plus
// extraSql; the current packing table is opened on query.
class ExportFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("txt"))); }

    void openTable(const QString& extraSql, const QString& query) {
        table.close();
        // Each call makes a new file (pack1.db, pack2.db, ...), so nothing carries over from an
        // earlier table.
        const QString path = folder.file(QStringLiteral("pack%1.db").arg(++databases_));
        createPackingDatabase(path, extraSql);
        connection.close();
        // The data set is closed first and the connection closed before its source changes, so the
        // reopen reads the new file.
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
        table.setCommandText(query);
        table.open();
    }

    QString txtFolder() const { return folder.file(QStringLiteral("txt")); }
    QStringList txtFiles() const {
        // Hidden and system entries are listed too, so a leftover temporary file would be counted.
        return QDir(txtFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    TempFolder folder;
    PackingConnection connection;
    PackingDataSet table{connection};
    FixedClock clock;
    RecordedProgress progress;

private:
    int databases_ = 0;
};

}  // namespace kelvara::test
