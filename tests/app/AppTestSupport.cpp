#include "AppTestSupport.h"

#include <sqlite3.h>

#include <QApplication>
#include <QTest>
#include <stdexcept>

#include "support/PackingFixture.h"

namespace kelvara::test {

QStringList AppTest::boxTexts() {
    QStringList texts;
    for (const MessageBox::Shown& box : MessageBox::shown()) texts << box.text;
    return texts;
}

QStringList AppTest::errorTexts() {
    QStringList texts;
    for (const MessageBox::Shown& box : MessageBox::shown())
        if (box.icon == QMessageBox::Critical) texts << box.text;
    return texts;
}

ProgramFolder::ProgramFolder(const QString& extraSql, bool withDataLink) {
    createPackingDatabase(database(), extraSql);
    if (withDataLink) writeDataLink(path(), QStringLiteral("packing.db"));
}

QStringList ProgramFolder::query(const QString& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the packing database");
    }
    sqlite3_stmt* statement = nullptr;
    QStringList values;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            values << QString::fromUtf8(text ? text : "");
        }
    }
    const bool failed = statement == nullptr;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (failed) throw std::runtime_error("bad test query: " + sql.toStdString());
    return values;
}

void showAndRead(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }));
}

void showActive(QWidget& window) {
    showAndRead(window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

}  // namespace kelvara::test
