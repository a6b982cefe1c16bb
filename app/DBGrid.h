#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

#include "app/PackingTableModel.h"

class QLineEdit;

namespace kelvara {

// A grid on the current packing table: the first key typed into a cell puts the current row into
// edit, moving to another row posts it, Escape cancels, Tab moves from cell to cell (and out of
// the grid past its last or first cell) while Ctrl+Tab changes the tab, Insert inserts a row,
// Ctrl+Delete deletes the current row after asking, and a new row left unchanged is dropped when
// the focus leaves the grid.
class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);

    // The grid shows the source while it is visible; a hidden grid lets go of it, so that the
    // rows an import adds reach only the grid that shows them.
    void setDataSource(PackingTableModel* source);
    PackingTableModel* dataSource() const { return source_; }

    // The cell editor's first typed key.
    void beginTyping(QLineEdit* editor, const QModelIndex& index);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void showSource(bool shown);
    void fitRows();
    // Each column as wide as its title and its values.
    void fitColumns();
    // Sets the text typed into the open cell editor in the row and closes the editor, as leaving
    // the cell does. The data set's error leaves the editor open with the text.
    void commitTypedCell();
    void forgetTyping();
    void dropTypingUnlessEditing();
    void showCurrentRow();
    // The cell Tab (next) or Shift+Tab moves to; invalid past the last or the first cell.
    QModelIndex tabNeighbour(bool next) const;

    // Null once the window releases its data source ahead of its controls.
    QPointer<PackingTableModel> source_;
    QPointer<QLineEdit> typedEditor_;
    QPersistentModelIndex typedIndex_;
    QMetaObject::Connection fitOnReset_;
};

}  // namespace kelvara
