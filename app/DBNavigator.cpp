/*
 * Builds a row of unfocusable tool buttons from the kLooks table. Each click goes through guarded
 * to click, which commits any typed cell text and then calls the matching PackingTableModel
 * command. setDataSource ties the source's reset, row and editing signals to scheduleUpdate, which
 * queues one updateButtons call that enables each button from the source's state. Until
 * setDataSource runs, every button stays disabled.
 */
#include "app/DBNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "app/EventGuard.h"
#include "app/MessageBox.h"
#include "app/PackingTableModel.h"

namespace kelvara {

namespace {

struct ButtonLook {
    const char* objectName;
    const char16_t* glyph;
};

// Indexed by Button: the entries must stay in the enum's order, because the constructor casts each
// index to a Button.
constexpr std::array<ButtonLook, DBNavigator::kButtonCount> kLooks{{
    {"First", u"|◀"},
    {"Prior", u"◀"},
    {"Next", u"▶"},
    {"Last", u"▶|"},
    {"Insert", u"+"},
    {"Delete", u"−"},
    {"Edit", u"▲"},
    {"Post", u"✔"},
    {"Cancel", u"✖"},
    {"Refresh", u"↻"},
}};

}  // namespace

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < kButtonCount; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(kLooks[i].objectName));
        button->setText(QString::fromUtf16(kLooks[i].glyph));
        // Clicking does not take the focus, so the control holding it, such as a cell editor,
        // keeps it while click runs.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setEnabled(false);
        const auto which = static_cast<Button>(i);
        // An exception thrown by the command ends in an error box over this navigator, and the
        // click's checked flag is dropped.
        connect(button, &QToolButton::clicked, this,
                guarded(this, [this, which](bool) { click(which); }));
        layout->addWidget(button);
        buttons_[i] = button;
    }
}

void DBNavigator::setDataSource(PackingTableModel* source) {
    source_ = source;
    connect(source, &QAbstractItemModel::modelReset, this, &DBNavigator::scheduleUpdate);
    connect(source, &QAbstractItemModel::rowsInserted, this, &DBNavigator::scheduleUpdate);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &DBNavigator::scheduleUpdate);
    connect(source, &PackingTableModel::currentRowFollowed, this, &DBNavigator::scheduleUpdate);
    connect(source, &PackingTableModel::editingMayHaveChanged, this, &DBNavigator::scheduleUpdate);
    updateButtons();
}

void DBNavigator::click(Button which) {
    // What is being typed into a cell belongs to the row, unless the row's edit is cancelled.
    if (which != Cancel) source_->commitTypedCell();
    switch (which) {
        case First:
            source_->moveTo(0);
            break;
        case Prior:
            source_->moveTo(source_->currentRow() - 1);
            break;
        case Next:
            source_->moveTo(source_->currentRow() + 1);
            break;
        case Last:
            source_->moveTo(source_->rowCount() - 1);
            break;
        case Insert:
            source_->insertBeforeCurrent();
            break;
        case Delete:
            // The row is deleted only after the user confirms; declining leaves it as it is.
            if (MessageBox::confirmDelete(window())) source_->deleteCurrent();
            break;
        case Edit:
            source_->editCurrent();
            break;
        case Post:
            source_->postEdit();
            break;
        case Cancel:
            source_->cancelEdit();
            break;
        case Refresh:
            source_->refresh();
            break;
    }
}

// A command posting thousands of rows would otherwise flip the buttons several times a row; the
// buttons follow once the window takes input again.
void DBNavigator::scheduleUpdate() {
    // Signals that arrive before the queued call runs collapse into one update; the flag is
    // cleared when updateButtons starts, so a later change schedules another.
    if (updateScheduled_) return;
    updateScheduled_ = true;
    QMetaObject::invokeMethod(this, &DBNavigator::updateButtons, Qt::QueuedConnection);
}

void DBNavigator::updateButtons() {
    updateScheduled_ = false;
    if (!source_) return;
    const bool active = source_->tableOpen();
    const bool modifiable = source_->modifiable();
    const bool editing = source_->editing();
    const int row = source_->shownCurrentRow();
    const int rows = source_->rowCount();
    const bool hasRows = active && rows > 0;

    // With rows = 5 and row = 4, First and Prior are enabled and Next and Last disabled; with row
    // = 0 it is the reverse, and with a single row all four are off.
    buttons_[First]->setEnabled(hasRows && row > 0);
    buttons_[Prior]->setEnabled(hasRows && row > 0);
    buttons_[Next]->setEnabled(hasRows && row < rows - 1);
    buttons_[Last]->setEnabled(hasRows && row < rows - 1);
    // Insert needs only a modifiable source, so it is offered on an empty table; Edit is offered
    // only outside an edit, and Post and Cancel only inside one.
    buttons_[Insert]->setEnabled(modifiable);
    buttons_[Delete]->setEnabled(modifiable && hasRows);
    buttons_[Edit]->setEnabled(modifiable && hasRows && !editing);
    buttons_[Post]->setEnabled(modifiable && editing);
    buttons_[Cancel]->setEnabled(modifiable && editing);
    buttons_[Refresh]->setEnabled(active);
}

}  // namespace kelvara
