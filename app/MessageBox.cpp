/*
 * Every box goes through ask, which picks its answer in this order: a refusal once refuseEveryBox
 * has run, then a queued test answer, then a real modal box, unless headless mode keeps the
 * default button. Every call, shown or not, is recorded in the test hooks' list together with its
 * answer. While a real box is in exec it sits in the open-box list, paired with the button that
 * refuses it, so refuseEveryBox can end each nested box from outside. A box whose parent window is
 * not yet exposed gets no parent and centres itself on the screen.
 */
#include "app/MessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QQueue>
#include <QWindow>
#include <memory>

#include "app/WindowPlacement.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

// Test state kept across calls until clearShown: queued answers are used first in, first out, one
// for each ask.
struct TestHooks {
    QQueue<QMessageBox::StandardButton> answers;
    QList<MessageBox::Shown> shown;
    bool headless = false;
};

// An open box and the button that closes it as refused. The QPointer reads null once the box is
// destroyed.
struct OpenBox {
    QPointer<QMessageBox> box;
    QMessageBox::StandardButton refusal;
};

// Boxes in the order they were opened, so nested ones come last. refusing stays set until
// clearShown.
struct OpenBoxes {
    QList<OpenBox> boxes;
    bool refusing = false;
};

OpenBoxes& openBoxes() {
    static OpenBoxes instance;
    return instance;
}

// Cancel if the box offers it, else No, else the default button. So an OK-only box gives OK, and
// confirmDelete's box gives Cancel.
QMessageBox::StandardButton refusal(QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    if (buttons.testFlag(QMessageBox::Cancel)) return QMessageBox::Cancel;
    if (buttons.testFlag(QMessageBox::No)) return QMessageBox::No;
    return defaultButton;
}

TestHooks& hooks() {
    static TestHooks instance;
    return instance;
}

const QString kConfirmTitle = QStringLiteral("Confirm");

// A box standing for no window on the screen: centred on the screen, frame included, once its
// size is settled on showing, and kept there until the window manager has framed it.
class ScreenCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // The base showEvent runs first so the size is settled. placed_ keeps a later show from
    // placing the box again.
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (placed_) return;
        placed_ = true;
        placeUntilFramed(*this, centredFramePlace);
    }

private:
    bool placed_ = false;
};

// A window not yet on the screen (being built or shown) is no place for a box.
QWidget* shownOwner(QWidget* parent) {
    // There is no owner when the parent is null or its top-level window has no native handle yet.
    const QWindow* handle = parent ? parent->window()->windowHandle() : nullptr;
    return handle && handle->isExposed() ? parent : nullptr;
}

}  // namespace

QMessageBox::StandardButton MessageBox::ask(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    TestHooks& h = hooks();
    OpenBoxes& open = openBoxes();
    // The default button stays the answer when headless mode is on and no answer is queued.
    QMessageBox::StandardButton answer = defaultButton;
    // While refusing, a queued answer is not used up.
    if (open.refusing) {
        answer = refusal(buttons, defaultButton);
    } else if (!h.answers.isEmpty()) {
        answer = h.answers.dequeue();
    } else if (!h.headless) {
        QWidget* owner = shownOwner(parent);
        // With an exposed owner the box is its child. Otherwise a parentless ScreenCentredBox
        // places itself.
        std::unique_ptr<QMessageBox> made =
            owner ? std::make_unique<QMessageBox>(icon, title, text, buttons, owner)
                  : std::make_unique<ScreenCentredBox>(icon, title, text, buttons);
        QMessageBox& box = *made;
        // A message is plain text, also when an outside text in it looks like markup.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(defaultButton);
        // While a box is open no other window of the program takes input.
        box.setWindowModality(Qt::ApplicationModal);
        // The box is listed before exec, so refuseEveryBox, running inside the nested event loop,
        // can close it. removeLast matches this append because any box opened during this exec has
        // already left the list.
        open.boxes.append({&box, refusal(buttons, defaultButton)});
        // A box shown while a command works waits for the operator: the normal cursor.
        const bool busy = QApplication::overrideCursor() != nullptr;
        // Pushing the arrow onto the override-cursor stack and restoring it after exec leaves the
        // busy cursor as it was.
        if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
        // exec returns the clicked standard button, or the refusal that refuseEveryBox passed to
        // done.
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
        if (busy) QApplication::restoreOverrideCursor();
        open.boxes.removeLast();
    }
    // Recorded in every branch, including refused and headless ones.
    h.shown.append({icon, title, text, buttons, answer});
    return answer;
}

void MessageBox::showError(QWidget* parent, const QString& message) {
    ask(parent, QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
        standardErrorText(message), QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBox::showWarning(QWidget* parent, const QString& message) {
    ask(parent, QMessageBox::Warning, applicationTitle(QCoreApplication::applicationFilePath()),
        standardErrorText(message), QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBox::confirmDelete(QWidget* parent) {
    return ask(parent, QMessageBox::Question, kConfirmTitle, QStringLiteral("Delete record?"),
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

bool MessageBox::confirmYesNo(QWidget* parent, const QString& question) {
    return ask(parent, QMessageBox::Question, kConfirmTitle, question,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void MessageBox::showApplicationError(const QString& text) {
    ask(nullptr, QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok,
        QMessageBox::Ok);
}

// refusing is set before the open boxes close, so any box asked for while they close is refused
// without being shown. done ends each box's own exec, and a box already destroyed is skipped by
// its null QPointer.
void MessageBox::refuseEveryBox() {
    OpenBoxes& open = openBoxes();
    open.refusing = true;
    for (const OpenBox& shown : open.boxes) {
        if (shown.box) shown.box->done(shown.refusal);
    }
}

int MessageBox::openBoxCount() { return static_cast<int>(openBoxes().boxes.size()); }

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer) {
    hooks().answers.enqueue(answer);
}

void MessageBox::setHeadless(bool headless) { hooks().headless = headless; }

const QList<MessageBox::Shown>& MessageBox::shown() { return hooks().shown; }

// Boxes still open stay in the open-box list; only the record and the queued answers are cleared.
void MessageBox::clearShown() {
    hooks().shown.clear();
    hooks().answers.clear();
    openBoxes().refusing = false;
}

}  // namespace kelvara
