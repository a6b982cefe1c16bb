#pragma once

#include <QPointer>
#include <QTableView>

#include "app/PackingTableModel.h"

namespace kelvara {

// A grid on the current packing table: typing into a cell edits the current row, moving to
// another row posts it, Escape cancels, Insert inserts a row, Ctrl+Delete deletes the current row
// after asking, and a new row left unchanged is dropped when the focus leaves the grid.
class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);

    // The grid shows the source while it is visible; a hidden grid lets go of it, so that the
    // rows an import adds reach only the grid that shows them.
    void setDataSource(PackingTableModel* source);
    PackingTableModel* dataSource() const { return source_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void showSource(bool shown);

    // Null once the window releases its data source ahead of its controls.
    QPointer<PackingTableModel> source_;
};

}  // namespace kelvara
