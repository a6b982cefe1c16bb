/*
 * Test helpers for the window tests. They read back the message boxes recorded while headless,
 * build a temporary program folder around its packing database, and show a window until it has
 * finished reading.
 */
#include "AppTestSupport.h"

#include <sqlite3.h>

#include <QApplication>
#include <QTest>

#include "support/DirectSqlite.h"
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
    QStringList values;
    readDirectly(database(), sql, [&](sqlite3_stmt* statement) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // sqlite3_column_text gives a null pointer for a NULL column, read here as an empty
        // string.
        values << QString::fromUtf8(text ? text : "");
    });
    return values;
}

void ProgramFolder::execute(const QString& sql) const { writeDirectly(database(), sql); }

void showAndRead(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // ASSERT_TRUE returns from this function on failure; the wait cursor going away marks that the
    // tab's table has been read.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }));
}

void showActive(QWidget& window) {
    showAndRead(window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

}  // namespace kelvara::test
