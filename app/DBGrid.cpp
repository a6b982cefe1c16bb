#include "app/DBGrid.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include "app/EventGuard.h"
#include "app/MessageBox.h"
#include "app/PackingTableModel.h"

namespace kelvara {

namespace {

// Hands the editor's text to the data set as typed; an error is shown like any handler's.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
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
}

void DBGrid::setDataSource(PackingTableModel* source) {
    source_ = source;
    showSource(isVisible());
}

void DBGrid::showEvent(QShowEvent* event) {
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
    setModel(wanted);
    if (wanted) setSelectionModel(wanted->selectionModel());
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    if (!source_) return QTableView::keyPressEvent(event);
    PackingDataSet& dataSet = source_->dataSet();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) {
        runGuarded(window(), [&] { dataSet.insert(); });
    } else if (event->key() == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
        runGuarded(window(), [&] {
            if (dataSet.active() && !dataSet.isEmpty() && MessageBox::confirmDelete(window()))
                dataSet.deleteRow();
        });
    } else if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier &&
               (dataSet.state() == DataSetState::Edit || dataSet.state() == DataSetState::Insert)) {
        runGuarded(window(), [&] { dataSet.cancel(); });
    } else {
        return QTableView::keyPressEvent(event);
    }
    event->accept();
}

void DBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    // A box or another window taking the input, or the cell's own editor, is no leaving.
    if (!source_ || event->reason() == Qt::ActiveWindowFocusReason ||
        event->reason() == Qt::PopupFocusReason)
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) return;
    runGuarded(window(), [this] { source_->dropUnchangedNewRow(); });
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The base commits an open editor first, into the row it belongs to.
    QTableView::currentChanged(current, previous);
    // Every grid shares the selection model; act once, and not on a notice already overtaken.
    if (!source_ || source_->adjustingRows() || !current.isValid() ||
        current != selectionModel()->currentIndex() ||
        current.row() == source_->dataSet().currentRow())
        return;
    if (!runGuarded(window(), [&] { source_->moveTo(current.row()); })) source_->followCurrentRow();
}

}  // namespace kelvara
