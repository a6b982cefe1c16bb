#include "app/DBGrid.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QShowEvent>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/EventGuard.h"
#include "app/MessageBox.h"
#include "app/PackingTableModel.h"

namespace kelvara {

namespace {

constexpr int kRowMargin = 2;
// A column is as wide as its title and, up to this many characters, its values.
constexpr int kWidestValueCharacters = 32;

bool isCtrlTab(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
           event->modifiers().testFlag(Qt::ControlModifier);
}

// As wide as the header's section for the widest row indicator, in the bold of the current row.
int indicatorColumnWidth(const QHeaderView& header) {
    QFont bold = header.font();
    bold.setBold(true);
    int widest = 0;
    for (const QStringView indicator : {kBrowseIndicator, kEditIndicator, kInsertIndicator}) {
        QStyleOptionHeader option;
        option.initFrom(&header);
        option.orientation = Qt::Vertical;
        option.fontMetrics = QFontMetrics(bold);
        option.text = indicator.toString();
        widest = std::max(
            widest, header.style()
                        ->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header)
                        .width());
    }
    return widest;
}

bool isNoLeaving(const QFocusEvent* event) {
    return event->reason() == Qt::ActiveWindowFocusReason ||
           event->reason() == Qt::PopupFocusReason;
}

// Hands the editor's text to the data set as typed; an error is shown like any handler's.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Typing stops at the column's size.
            if (const PackingTableModel* source = grid_->dataSource())
                if (const int size = source->typedCharacters(index.column()); size > 0)
                    line->setMaxLength(size);
            connect(line, &QLineEdit::textEdited, grid_,
                    [grid = grid_, line, cell = QPersistentModelIndex(index)] {
                        grid->beginTyping(line, cell);
                    });
        }
        return editor;
    }

    bool eventFilter(QObject* editor, QEvent* event) override {
        // Ctrl+Tab changes the tab, from a cell as from anywhere on the page.
        if (event->type() == QEvent::KeyPress && isCtrlTab(static_cast<QKeyEvent*>(event)))
            return false;
        // A box or another window taking the input is no leaving of the cell: the editor keeps
        // its text, which an error box about that text would otherwise set (and refuse) again.
        if (event->type() == QEvent::FocusOut && isNoLeaving(static_cast<QFocusEvent*>(event)))
            return false;
        return QStyledItemDelegate::eventFilter(editor, event);
    }

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        // An editor opened and left as it was changes nothing.
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && !line->isModified()) return;
        const QString text = editor->metaObject()->userProperty().read(editor).toString();
        if (PackingTableModel* source = grid_->dataSource())
            runGuarded(grid_->window(), [&] { source->setCellText(index, text); });
    }

private:
    DBGrid* grid_;
};

}  // namespace

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new CellDelegate(this));
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    fitRows();
}

// Rows as high as the font needs; the style's default would show one or two at design size.
void DBGrid::fitRows() {
    const int rowHeight = fontMetrics().height() + kRowMargin;
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
}

void DBGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitRows();
        fitColumns();
    }
}

void DBGrid::setDataSource(PackingTableModel* source) {
    source_ = source;
    connect(source, &PackingTableModel::editingMayHaveChanged, this,
            &DBGrid::dropTypingUnlessEditing);
    connect(source, &PackingTableModel::currentRowFollowed, this, &DBGrid::showCurrentRow);
    showSource(isVisible());
}

void DBGrid::showEvent(QShowEvent* event) {
    // The indicator changes with the row's state; a header as wide as the widest one keeps the
    // columns in their places meanwhile.
    verticalHeader()->setMinimumWidth(indicatorColumnWidth(*verticalHeader()));
    showSource(true);
    QTableView::showEvent(event);
}

void DBGrid::hideEvent(QHideEvent* event) {
    QTableView::hideEvent(event);
    // A minimised window keeps its grids as they were.
    if (!event->spontaneous()) showSource(false);
}

void DBGrid::showSource(bool shown) {
    PackingTableModel* wanted = shown ? source_.data() : nullptr;
    if (model() == wanted) return;
    forgetTyping();
    disconnect(fitOnReset_);
    setModel(wanted);
    if (!wanted) return;
    setSelectionModel(wanted->selectionModel());
    // After the titles' own handling of the reset, which gives every column the default width.
    fitOnReset_ = connect(wanted, &QAbstractItemModel::modelReset, this, &DBGrid::fitColumns);
    fitColumns();
}

void DBGrid::fitColumns() {
    if (!source_ || model() != source_) return;
    QHeaderView* titles = horizontalHeader();
    const int characterWidth = fontMetrics().horizontalAdvance(u'0');
    // The cell's text stands inside the focus frame's margins.
    const int cellMargins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    for (int column = 0; column < source_->columnCount(); ++column) {
        const int characters = std::min(source_->valueCharacters(column), kWidestValueCharacters);
        // The title's hint is that of its bold form, as the current column shows it.
        titles->resizeSection(column, std::max(titles->sectionSizeHint(column),
                                               characters * characterWidth + cellMargins));
    }
}

void DBGrid::beginTyping(QLineEdit* editor, const QModelIndex& index) {
    if (!source_ || typedEditor_ == editor) return;
    typedEditor_ = editor;
    typedIndex_ = index;
    source_->setTypedCell(this, [this] { commitTypedCell(); });
    PackingTableModel* source = source_;
    if (!runGuarded(window(), [&] { source->editRow(index.row()); }))
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void DBGrid::commitTypedCell() {
    if (!source_ || !typedEditor_ || indexWidget(typedIndex_) != typedEditor_) return;
    source_->setCellText(typedIndex_, typedEditor_->text());
    closeEditor(typedEditor_, QAbstractItemDelegate::NoHint);
}

void DBGrid::forgetTyping() {
    typedEditor_ = nullptr;
    typedIndex_ = QPersistentModelIndex();
    if (source_) source_->withdrawTypedCell(this);
}

// Text typed into a row that is no longer being edited (cancelled, posted, closed) has no row
// left to go into.
void DBGrid::dropTypingUnlessEditing() {
    if (!typedEditor_ || !source_ || source_->editing()) return;
    if (indexWidget(typedIndex_) == typedEditor_)
        closeEditor(typedEditor_, QAbstractItemDelegate::RevertModelCache);
    else
        forgetTyping();
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (editor == typedEditor_) forgetTyping();
    // Tab moves on to the next cell without opening its editor.
    const bool tabbed = hint == QAbstractItemDelegate::EditNextItem ||
                        hint == QAbstractItemDelegate::EditPreviousItem;
    QTableView::closeEditor(editor, tabbed ? QAbstractItemDelegate::NoHint : hint);
    if (tabbed) focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
}

void DBGrid::showCurrentRow() {
    if (!model() || model() != source_ || !currentIndex().isValid()) return;
    // Rows just added are laid out on a later turn of the event loop; until then the scroll bar
    // cannot reach them.
    executeDelayedItemsLayout();
    scrollTo(currentIndex());
}

QModelIndex DBGrid::tabNeighbour(bool next) const {
    const QModelIndex current = currentIndex();
    if (!model() || !current.isValid()) return {};
    int row = current.row();
    int column = current.column() + (next ? 1 : -1);
    if (column >= model()->columnCount()) {
        column = 0;
        ++row;
    } else if (column < 0) {
        column = model()->columnCount() - 1;
        --row;
    }
    if (row < 0 || row >= model()->rowCount()) return {};
    return model()->index(row, column);
}

bool DBGrid::focusNextPrevChild(bool next) {
    // Past the last cell, or before the first, Tab goes on to the window's next control.
    const QModelIndex target = tabNeighbour(next);
    if (!target.isValid()) return QAbstractScrollArea::focusNextPrevChild(next);
    setCurrentIndex(target);
    return true;
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    // Left to the page control, which changes the tab.
    if (isCtrlTab(event)) return event->ignore();
    if (!source_) return QTableView::keyPressEvent(event);
    PackingTableModel& source = *source_;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) {
        // The value being typed goes into its row first, as with every other move.
        runGuarded(window(), [&] {
            source.commitTypedCell();
            source.insertBeforeCurrent();
        });
    } else if (event->key() == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
        runGuarded(window(), [&] {
            if (source.hasRowToDelete() && MessageBox::confirmDelete(window()))
                source.deleteCurrent();
        });
    } else if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && source.editing()) {
        runGuarded(window(), [&] { source.cancelEdit(); });
    } else {
        return QTableView::keyPressEvent(event);
    }
    event->accept();
}

void DBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    // A box or another window taking the input, or the cell's own editor, is no leaving.
    if (!source_ || isNoLeaving(event)) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) return;
    runGuarded(window(), [this] { source_->dropUnchangedNewRow(); });
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The base commits an open editor first, into the row it belongs to.
    QTableView::currentChanged(current, previous);
    // Every grid shares the selection model; act once, and not on a notice already overtaken.
    if (!source_ || source_->adjustingRows() || !current.isValid() ||
        current != selectionModel()->currentIndex() || current.row() == source_->currentRow())
        return;
    if (!runGuarded(window(), [&] { source_->moveTo(current.row()); })) source_->followCurrentRow();
}

}  // namespace kelvara
