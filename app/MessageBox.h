#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace kelvara {

// Every box the program shows goes through here, so tests can answer boxes in advance and read
// what was shown: with answers queued or headless mode on, no box appears and nothing blocks.
class MessageBox {
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton answer;
    };

    // The standard error box: error icon, OK only, modal, titled with the application's title.
    static void showError(QWidget* parent, const QString& message);
    // A notice of what the program cannot do, with the warning icon, OK only, titled as the
    // standard error box, its text ended as that box's is.
    static void showWarning(QWidget* parent, const QString& message);
    // "Delete record?" with OK and Cancel, titled "Confirm"; true on OK.
    static bool confirmDelete(QWidget* parent);
    // A confirmation with Yes and No, titled "Confirm"; true on Yes.
    static bool confirmYesNo(QWidget* parent, const QString& question);
    // The task-modal box for a main window that could not be built.
    static void showApplicationError(const QString& text);

    // A stop signal ends the program: every open box closes as if refused (Cancel, No, or its only
    // button) and every later one is refused without being shown, so no pending clear or delete
    // is carried out.
    static void refuseEveryBox();
    // Boxes shown and not yet answered, nested ones included.
    static int openBoxCount();

    static QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);

    // -- for tests
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // Without a queued answer, a headless box takes its default button instead of showing.
    static void setHeadless(bool headless);
    static const QList<Shown>& shown();
    // Also ends refusing every box.
    static void clearShown();
};

}  // namespace kelvara
