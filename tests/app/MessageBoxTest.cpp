#include <QApplication>
#include <QTimer>

#include "AppTestSupport.h"

namespace kelvara::test {
namespace {

using MessageBoxTest = AppTest;

// Once a stop signal has come, no box carries out what it asks, whatever answer waits for it.
TEST_F(MessageBoxTest, RefusingEveryBoxAnswersEachAsRefused) {
    MessageBox::refuseEveryBox();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    EXPECT_FALSE(MessageBox::confirmYesNo(nullptr, QStringLiteral("Clear?")));
    MessageBox::setNextAnswer(QMessageBox::Ok);
    EXPECT_FALSE(MessageBox::confirmDelete(nullptr));
    MessageBox::showError(nullptr, QStringLiteral("Failed"));
    ASSERT_EQ(MessageBox::shown().size(), 3);
    EXPECT_EQ(MessageBox::shown()[0].answer, QMessageBox::No);
    EXPECT_EQ(MessageBox::shown()[1].answer, QMessageBox::Cancel);
    EXPECT_EQ(MessageBox::shown()[2].answer, QMessageBox::Ok);
}

// A box already open when the stop comes closes with the refusing answer.
TEST_F(MessageBoxTest, RefusingEveryBoxClosesTheOpenOnesAsRefused) {
    MessageBox::setHeadless(false);
    int openWhenRefused = -1;
    QTimer::singleShot(0, [&] {
        openWhenRefused = MessageBox::openBoxCount();
        MessageBox::refuseEveryBox();
    });
    EXPECT_FALSE(MessageBox::confirmDelete(nullptr));
    EXPECT_EQ(openWhenRefused, 1);
    EXPECT_EQ(MessageBox::openBoxCount(), 0);
    EXPECT_EQ(MessageBox::shown().value(0).answer, QMessageBox::Cancel);
}

// A message is shown as the text it is, also when a text from outside in it looks like markup.
TEST_F(MessageBoxTest, AMessageThatLooksLikeMarkupIsShownAsPlainText) {
    MessageBox::setHeadless(false);
    const QString message = QStringLiteral("<b>ERP</b> <img src=\"/etc/passwd\">");
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                format = box->textFormat();
                text = box->text();
                box->done(QMessageBox::Ok);
            }
        }
    });
    MessageBox::showError(nullptr, message);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, message + u'.');
}

}  // namespace
}  // namespace kelvara::test
