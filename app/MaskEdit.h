#pragma once

#include <QChar>
#include <QLineEdit>
#include <QList>
#include <QString>

namespace kelvara {

// A line edit with an edit mask in the system's notation "mask;save literals;blank": "0" a
// required digit, "9" an optional digit, "/" the date separator, "!" optional positions left
// empty read as blanks ahead of the digits entered, "\" takes the next character literally, any
// other character is fixed. Qt's own mask letters are the reverse ("9" required, "0" optional),
// so the mask is translated, and the text is read from the display rather than QLineEdit::text(),
// which drops unfilled positions.
class MaskEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)
public:
    explicit MaskEdit(QWidget* parent = nullptr);

    const QString& editMask() const { return editMask_; }
    void setEditMask(const QString& mask);
    // What "/" of the mask stands for: the regional date separator.
    void setDateSeparator(QChar separator);

    // The text as the rest of the system reads it: every position, unfilled ones as blanks.
    QString maskedText() const;
    // Every required position holds a digit.
    bool isComplete() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Position {
        enum Kind { RequiredDigit, OptionalDigit, DateSeparator, Fixed } kind;
        QChar fixed;  // for Fixed
    };

    void applyMask();
    QChar fixedChar(const Position& position) const;
    bool filled(int index) const;
    // Throws the mask error, with the focus back here, when a changed text lacks a digit.
    void validateEdit();

    QString editMask_;
    QList<Position> positions_;
    bool blanksAhead_ = false;
    bool saveLiterals_ = true;
    QChar blank_ = u'_';
    QChar dateSeparator_ = u'/';
    QString textBeforeChange_;
    bool takingFocusBack_ = false;
};

}  // namespace kelvara
