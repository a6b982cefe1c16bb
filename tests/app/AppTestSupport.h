#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QWidget>
#include <ostream>

#include "app/MessageBox.h"
#include "support/TempFolder.h"

// Failures print texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kelvara::test {

// Boxes never show: each takes the queued answer or its default button, and is recorded.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::setHeadless(true);
        MessageBox::clearShown();
    }
    void TearDown() override { MessageBox::clearShown(); }

    static QStringList boxTexts();
    static QStringList errorTexts();  // of the error boxes alone
};

// A program folder holding a packing database (the packing tables plus extraSql) and, unless
// told otherwise, the data link file naming it.
class ProgramFolder {
public:
    explicit ProgramFolder(const QString& extraSql = {}, bool withDataLink = true);
    const QString& path() const { return folder_.path(); }
    QString database() const { return folder_.file(QStringLiteral("packing.db")); }
    // The first column of a query on the database file itself, bypassing the window.
    QStringList query(const QString& sql) const;
    // Runs sql on the database file as another program would.
    void execute(const QString& sql) const;

private:
    TempFolder folder_;
};

template <class T>
T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Shows the window as the program does: it reads the table of its tab once it is on the screen,
// under the wait cursor; returns once it has.
void showAndRead(QWidget& window);
// Shows the window and gives it the input focus, as a person's desktop would.
void showActive(QWidget& window);

}  // namespace kelvara::test
