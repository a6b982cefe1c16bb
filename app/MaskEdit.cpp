/*
 * Turns an edit mask of the form mask;save;blank into a list of positions and renders them as a Qt
 * input mask using the regional date separator. maskedText reads the entry back as digit groups
 * padded with blanks, with or without the literals. Leaving the box or pressing Enter with
 * required digits missing beeps, puts the focus and cursor back, and throws an Error that
 * runGuarded shows. Escape returns to the text the change started from.
 */
#include "app/MaskEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include "app/EventGuard.h"
#include "text/Regional.h"
#include "util/Error.h"

namespace kelvara {

namespace {

// Characters that a Qt input mask treats as commands; a fixed character among them, such as A, is
// written as \A so that it shows as itself.
bool isQtMaskMetaChar(QChar c) { return QStringView(u"AaNnXx90Dd#HhBb><!;[]{}\\").contains(c); }

}  // namespace

MaskEdit::MaskEdit(QWidget* parent) : QLineEdit(parent) {}

void MaskEdit::setEditMask(const QString& mask) {
    editMask_ = mask;
    positions_.clear();
    blanksAhead_ = false;
    saveLiterals_ = true;
    blank_ = u'_';

    // "mask;save;blank": the last two fields are optional.
    QString body = mask;
    // For "!99/99/0000;1;_" this gives blank '_', saved literals (anything but "0" saves them) and
    // body "!99/99/0000"; with two fields only the save flag is read.
    const QStringList fields = mask.split(u';');
    if (fields.size() >= 3 && fields.last().size() == 1) {
        blank_ = fields.last().at(0);
        saveLiterals_ = fields.at(fields.size() - 2) != u"0";
        body = fields.mid(0, fields.size() - 2).join(u';');
    } else if (fields.size() == 2) {
        saveLiterals_ = fields.last() != u"0";
        body = fields.first();
    }

    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == u'!') {
            blanksAhead_ = true;
        } else if (c == u'0') {
            positions_.append(Position{Position::RequiredDigit, {}});
        } else if (c == u'9') {
            positions_.append(Position{Position::OptionalDigit, {}});
        } else if (c == u'\\' && i + 1 < body.size()) {
            // A backslash makes the next character a literal; a backslash at the very end of the
            // body is kept as a literal backslash.
            positions_.append(Position{Position::Fixed, body.at(++i)});
        } else if (c == u'/') {
            positions_.append(Position{Position::DateSeparator, {}});
        } else {
            positions_.append(Position{Position::Fixed, c});
        }
    }
    applyMask();
}

void MaskEdit::setDateSeparator(QChar separator) {
    dateSeparator_ = separator;
    applyMask();
}

QChar MaskEdit::fixedChar(const Position& position) const {
    return position.kind == Position::DateSeparator ? dateSeparator_ : position.fixed;
}

void MaskEdit::applyMask() {
    QString qtMask;
    for (const Position& position : positions_) {
        switch (position.kind) {
            // Qt's 9 requires a digit and its 0 only allows one, so the two digit kinds swap
            // letters here: the body "99/99/0000" becomes "00/00/9999", with the date separator at
            // each slash.
            case Position::RequiredDigit:
                qtMask += u'9';
                break;
            case Position::OptionalDigit:
                qtMask += u'0';
                break;
            case Position::DateSeparator:
            case Position::Fixed: {
                const QChar c = fixedChar(position);
                if (isQtMaskMetaChar(c)) qtMask += u'\\';
                qtMask += c;
                break;
            }
        }
    }
    setInputMask(qtMask + u';' + blank_);
    // One character per position keeps displayText aligned index for index with positions_, which
    // filled and maskedText rely on.
    setMaxLength(static_cast<int>(positions_.size()));
}

bool MaskEdit::filled(int index) const {
    const QString shown = displayText();
    return index < shown.size() && shown.at(index) >= u'0' && shown.at(index) <= u'9';
}

QString MaskEdit::maskedText() const {
    const QString shown = displayText();
    QString result;
    QString group;
    int groupLength = 0;
    // Each group of digit places yields exactly its length. With the display "5_/12/2024", the
    // first group holds "5" in two places and gives "5 ", or " 5" when the mask began with '!'.
    auto closeGroup = [&] {
        const QString blanks(groupLength - group.size(), u' ');
        result += blanksAhead_ ? blanks + group : group + blanks;
        group.clear();
        groupLength = 0;
    };
    for (int i = 0; i < positions_.size(); ++i) {
        const Position& position = positions_.at(i);
        if (position.kind == Position::Fixed || position.kind == Position::DateSeparator) {
            closeGroup();
            // Without saved literals the groups run together, so the same entry reads "5 122024".
            if (saveLiterals_) result += fixedChar(position);
        } else {
            ++groupLength;
            if (filled(i)) group += shown.at(i);
        }
    }
    closeGroup();
    return result;
}

bool MaskEdit::isComplete() const {
    for (int i = 0; i < positions_.size(); ++i) {
        if (positions_.at(i).kind == Position::RequiredDigit && !filled(i)) return false;
    }
    return true;
}

void MaskEdit::validateEdit() {
    if (!isModified() || isComplete()) return;
    QApplication::beep();
    // The flag tells focusInEvent that this is no new entry, so the pending change and
    // textBeforeChange_ survive.
    takingFocusBack_ = true;
    setFocus();
    takingFocusBack_ = false;
    for (int i = 0; i < positions_.size(); ++i) {
        if (positions_.at(i).kind == Position::RequiredDigit && !filled(i)) {
            setCursorPosition(i);
            break;
        }
    }
    // Thrown after the focus and cursor are set; the runGuarded in the caller shows the message.
    throw Error(invalidMaskInputMessage());
}

void MaskEdit::focusInEvent(QFocusEvent* event) {
    // Coming back after a rejected change, or from a box or another window (a window manager
    // gives the focus back once the error box is closed), keeps the change and the text to
    // return to: only entering the box starts a new change.
    const bool comingBack = takingFocusBack_ || event->reason() == Qt::ActiveWindowFocusReason ||
                            event->reason() == Qt::PopupFocusReason;
    if (!comingBack) {
        textBeforeChange_ = displayText();
        setModified(false);
    }
    QLineEdit::focusInEvent(event);
}

void MaskEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A box or another window taking the input is no leaving of the box.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    runGuarded(window(), [this] { validateEdit(); });
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
    // The text may have been set while the box had the focus.
    if (!isModified()) textBeforeChange_ = displayText();
    switch (event->key()) {
        case Qt::Key_Escape:
            if (isModified()) {
                // Escape with a change pending restores the text from when the box was entered and
                // is consumed; otherwise the key goes on to QLineEdit.
                setText(textBeforeChange_);
                event->accept();
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A rejected entry stops the key here, so QLineEdit never handles this Enter.
            if (!runGuarded(window(), [this] { validateEdit(); })) return;
            break;
        default:
            break;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace kelvara
