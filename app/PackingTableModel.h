#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QPointer>
#include <functional>

#include "db/packing/PackingDataSet.h"
#include "text/Regional.h"

namespace kelvara {

// The row indicator in the header of the current row, with the data set's state.
inline constexpr QStringView kBrowseIndicator = u"▶";
inline constexpr QStringView kEditIndicator = u"✎";
inline constexpr QStringView kInsertIndicator = u"*";

// The data source of the grids and the navigator (DataSource1): the current packing table as a
// table model, and one selection model shared by every grid whose current row is the data set's
// current row. Notifications stay O(1) per row, since an import appends row after row and a clear
// deletes row after row with the grids attached: the rows of a post batch reach the views in one
// notice as it ends, and the current row once control returns to the event loop.
class PackingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    PackingTableModel(PackingDataSet& dataSet, RegionalSettings regional,
                      QObject* parent = nullptr);

    PackingDataSet& dataSet() const { return dataSet_; }
    QItemSelectionModel* selectionModel() { return &selection_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A value typed into a cell of the current row, which goes into edit; a number in the form
    // the grid shows it. Errors reach the caller (the grid's delegate), never Qt's own setData
    // path.
    void setCellText(const QModelIndex& index, const QString& text);
    // The most characters a value of the column takes when shown; 0 when its kind sets none.
    int valueCharacters(int column) const;
    // The most characters the column takes when typed into; 0 for no limit.
    int typedCharacters(int column) const;
    // Makes row current and puts it into edit, as the first key typed into one of its cells does.
    void editRow(int row);

    // Text typed into a cell and not yet set in the row. Every command that acts on the table sets
    // that text first, as leaving the cell would; its error ends the command. The view holding
    // the text registers how to set it (one view at a time) and withdraws it once it is gone.
    void setTypedCell(const QObject* holder, std::function<void()> commit);
    void withdrawTypedCell(const QObject* holder);
    void commitTypedCell();

    // What a grid's keys and the navigator's buttons do to the table.
    bool editing() const;
    int currentRow() const { return dataSet_.currentRow(); }
    void insertBeforeCurrent() { dataSet_.insert(); }
    bool hasRowToDelete() const { return dataSet_.active() && !dataSet_.isEmpty(); }
    void deleteCurrent() { dataSet_.deleteRow(); }
    void editCurrent() { dataSet_.edit(); }
    void postEdit() { dataSet_.post(); }
    void cancelEdit() { dataSet_.cancel(); }
    void refresh() { dataSet_.refresh(); }
    bool tableOpen() const { return dataSet_.active(); }
    bool modifiable() const { return dataSet_.active() && dataSet_.canModify(); }
    // The current row as the views have it, among rowCount() rows: both follow the data set
    // once control is back in the event loop (currentRowFollowed).
    int shownCurrentRow() const { return indicatorRow_; }

    // Moves the cursor as a grid does: a new row left unchanged is cancelled first, and a move
    // posts a pending edit.
    void moveTo(int row);
    // Cancels a new row left unchanged, as when the focus leaves the grid.
    void dropUnchangedNewRow();
    // Puts the shared current index on the data set's current row now.
    void followCurrentRow();
    // While rows come and go the selection model moves its current index by itself: that is no
    // move of the cursor.
    bool adjustingRows() const { return adjusting_; }

signals:
    // The shared current index stands on the data set's current row again, or on none where the
    // data set has no current row.
    void currentRowFollowed();
    // The table went into or out of edit, or was opened, closed or read again.
    void editingMayHaveChanged();

private:
    void resetFromDataSet();
    void scheduleFollow();
    void noteChangedRow(int row);
    void shiftChangedRows(int row, int by);
    void emitChangedRows();
    void noteRemovedRow(int row);
    void removeRemovedRows();
    void insertAppendedRows();
    void tellPendingRows();
    QString cellText(const QVariant& value) const;

    PackingDataSet& dataSet_;
    RegionalSettings regional_;
    QItemSelectionModel selection_;
    int rows_ = 0;
    int columns_ = 0;
    int indicatorRow_ = -1;  // the row whose header shows the indicator
    // A row the data set has inserted, or has dropped, that the views have not yet heard of, and
    // its row number.
    enum class Change { None, Inserted, Removed };
    Change change_ = Change::None;
    int changeAt_ = -1;
    bool followScheduled_ = false;
    bool adjusting_ = false;
    // Rows whose values changed since the views last heard. Views repaint on the next turn of
    // the event loop, so they hear of all of them then, in one notice: an import changes every
    // row it writes twice.
    int changedFirst_ = -1;
    int changedLast_ = -1;
    // Rows an import appended after the rows_ the views know, told them in one notice when its
    // post batch ends, or before any other change; the rows before them stay where they are.
    int appendedRows_ = 0;
    // Rows a clear deleted in a post batch, views rows removedAt_ on, told them in one notice as
    // it ends, or before any other change. Never at the same time as appended rows.
    int removedAt_ = -1;
    int removedRows_ = 0;
    QPointer<const QObject> typedCellHolder_;
    std::function<void()> commitTypedCell_;
};

}  // namespace kelvara
