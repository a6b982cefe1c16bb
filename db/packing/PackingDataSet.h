#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <memory>
#include <vector>

#include "db/packing/EditBuffer.h"
#include "db/packing/FieldKind.h"
#include "db/packing/HeldRow.h"
#include "db/packing/LocateIndex.h"
#include "db/packing/RowArena.h"
#include "db/packing/TransactionGroup.h"
#include "db/packing/UncommittedRows.h"

namespace kelvara {

class PackingConnection;
class StoredRowCheck;
class WriteStatements;

enum class DataSetState { Inactive, Browse, Edit, Insert };

// The current packing table (ADODataSet1): the rows of its query held client side, with a
// cursor and an edit buffer over the current row.
// Values are held as SQLite gives them: null, qint64, double, QString (text) or QByteArray
// (bytes). Posts and deletes are stored at once, unless a PostBatch groups them (see there).
// Optimistic locking: a post or delete of a held row that the table no longer holds as it was
// read (another program deleted, replaced or changed it) stores nothing and fails with
// rowNotLocatedMessage() (a WriteRefused); refresh() then shows the stored rows. Imports and the
// batch mode's clear ask less of the row (RowIdentity).
// A transaction of posts and deletes that ends without its commit takes its changes back from the
// held rows as well, before the error goes on: they show what the database stores.
// Its jobs, a file each: PackingDataSet.cpp (opening, closing, refreshing, the columns),
// PackingDataSetCursor.cpp (moving, locating, reading values), PackingDataSetEditing.cpp (the
// edit and insert states, post and cancel), PackingDataSetSetters.cpp (setting values),
// PackingDataSetStoring.cpp (what a post or delete stores, and the optimistic check),
// PackingDataSetNotices.cpp (the signals to grids and navigator) and PostBatch.cpp.
// Its parts: HeldRow (how a held row is packed and read), EditBuffer (the values set on the
// current row), FieldConversion (a value into its column's kind), WriteStatements (the SQL of
// posts and deletes), TransactionGroup (batching them), StoredRowCheck (whether a row is stored
// as held) and LocateIndex; PackingDataSetRollback.cpp takes back what a rolled-back transaction
// changed in the held rows (UncommittedRows).
class PackingDataSet : public QObject {
    Q_OBJECT
public:
    explicit PackingDataSet(PackingConnection& connection,
                            QString componentName = QStringLiteral("ADODataSet1"));
    ~PackingDataSet() override;

    const QString& componentName() const { return componentName_; }
    PackingConnection& connection() const { return connection_; }

    // -- opening
    void close();  // discards an unposted edit
    void setCommandText(const QString& text) { commandText_ = text; }
    const QString& commandText() const { return commandText_; }
    void open();  // connects first when not connected
    bool active() const { return state_ != DataSetState::Inactive; }
    DataSetState state() const { return state_; }
    bool canModify() const;  // false for a result that is not one table's rows
    // The connection's dataVersion() when the rows were read: unequal once another connection has
    // committed a change since.
    qint64 rowsDataVersion() const { return rowsDataVersion_; }

    // -- columns
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef& field(int index) const;   // throws "List index out of bounds (%d)"
    int fieldIndex(QStringView name) const;   // regardless of case, first wins; -1 when missing
    int fieldByName(QStringView name) const;  // throws "<component>: Field 'X' not found"

    // -- rows and cursor
    int recordCount() const;  // exact; 0 when closed
    bool isEmpty() const { return recordCount() == 0; }
    int currentRow() const { return current_; }  // -1 when empty or closed
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    void first();
    void last();
    void next();           // at the last row sets eof and stays
    void prior();          // at the first row sets bof and stays
    void moveTo(int row);  // posts a pending edit first, as every move does
    // Moves to the first row, in table order, whose field equals value; found or not.
    bool locate(QStringView fieldName, qint64 value);
    bool locate(int fieldIndex, qint64 value);

    // -- values
    // The current row's value, the edit buffer while editing or inserting.
    QVariant value(int fieldIndex) const { return heldValue(fieldIndex).toVariant(); }
    // The displayed row's, buffer included.
    QVariant valueAt(int row, int fieldIndex) const {
        return heldValueAt(row, fieldIndex).toVariant();
    }
    // The same read in place, for walks over every value.
    HeldValue heldValue(int fieldIndex) const;
    HeldValue heldValueAt(int row, int fieldIndex) const;
    bool modified() const { return modified_; }

    // -- editing
    void edit();    // browse -> edit; no-op while editing
    void append();  // new row at the end, current, insert state
    void insert();  // new row before the current one
    void post();    // no-op in browse state
    void cancel();
    void deleteRow();  // the current row; an unposted new row is discarded instead
    // Reloads the rows; the current row stays current where the table still holds it under its
    // rowid, else the current position where there is one.
    void refresh();

    // Setting a value converts it into the column's own type.
    void setInteger(QStringView fieldName, qint64 value);
    void setInteger(int fieldIndex, qint64 value) {
        // An import sets most of a row's columns to integers: that case is inline.
        if (editing() && static_cast<size_t>(fieldIndex) < fields_.size() &&
            fields_[static_cast<size_t>(fieldIndex)].kind == FieldKind::Integer) {
            buffer_.cellToSet(fieldIndex).setInteger(value);
            if (!modified_) {
                noteChanged();
            }
            return;
        }
        setIntegerConverted(fieldIndex, value);
    }
    // For imports writing the same values into most columns of every row: the columns, set on
    // the row being edited, keep those values on every row edited or appended after, as if set
    // there again, until dropConstants() or close(). They are bound and packed once (see
    // ConstantColumns). Each must be set on this row already: the first one that is not keeps
    // nothing and throws.
    void keepColumnsConstant(const std::vector<int>& fieldIndexes);
    void dropConstants() { buffer_.constants().drop(); }
    void setFloat(QStringView fieldName, double value);
    void setFloat(int fieldIndex, double value);
    // Text in code page 950; a text column takes its UTF-8 into the cell's own capacity.
    void setAnsiText(QStringView fieldName, QByteArrayView codePageText);
    void setAnsiText(int fieldIndex, QByteArrayView codePageText);
    void setText(QStringView fieldName, const QString& text);
    void setText(int fieldIndex, const QString& text);
    void setValue(int fieldIndex, const QVariant& value);  // null, integer, double, text, bytes
    // As typed into a grid cell; a text longer than its column's size is refused at post.
    void setDisplayText(int fieldIndex, const QString& text);

    // -- display
    void disableControls();  // nests; observers hear nothing meanwhile
    void enableControls();   // the last one resets every observer
    bool controlsDisabled() const { return disableCount_ > 0; }

    // Groups posts and deletes into transactions for speed, without changing what is observable:
    // a transaction is committed when it is older than maxOpenMilliseconds at the next post, when
    // the batch ends (also when it ends by an error), and before anything else reads through the
    // data set. Outside a batch every post commits at once.
    class PostBatch {
    public:
        explicit PostBatch(PackingDataSet& dataSet, int maxOpenMilliseconds = 200);
        ~PostBatch() noexcept(false);
        PostBatch(const PostBatch&) = delete;
        PostBatch& operator=(const PostBatch&) = delete;

    private:
        PackingDataSet& dataSet_;
        int uncaught_;
    };
    void commitPending();  // commits an open batch transaction now
    // A PostBatch is on: the posts of an import follow one another; postBatchEnded() follows.
    bool inPostBatch() const { return transactions_.inBatch(); }
    // The rows posted or deleted in committed transactions of the last PostBatch: what a step
    // stored, also when it ended by an error.
    qint64 storedByLastBatch() const { return transactions_.storedWrites(); }
    // In a PostBatch: opens its transaction, which holds the write lock, and tells whether the
    // held rows are still what the table stores (no other connection committed since the read).
    bool lockWithRowsAsRead();
    // After lockWithRowsAsRead(), before any write: reads the rows anew without ending the
    // transaction, so that they are what the table stores for as long as it holds the lock.
    void readRowsUnderLock();

    // What a post or delete of a held row asks of the row the table stores under its rowid.
    enum class RowIdentity {
        AsHeld,   // every column as held: hand edits, the window's clear
        ByKey,    // updates: the key field still holds the held key, whatever another program
                  // wrote into the other columns, which the row then keeps (imports)
        ByRowid,  // deletes: whatever it holds; a row already gone is gone (the batch's clear)
    };
    void setRowIdentity(RowIdentity identity, int keyField = -1);

signals:
    // Grids and navigator follow these; none is sent while the controls are disabled.
    void reset();                  // opened, closed, refreshed or controls enabled again
    void rowInserted(int row);     // a displayed row appeared (insert or append begun)
    void rowRemoved(int row);      // a displayed row went away (delete, cancel of a new row)
    void rowChanged(int row);      // values of a displayed row changed
    void currentChanged(int row);  // the cursor moved
    void stateChanged(kelvara::DataSetState state);
    void postBatchEnded();  // the outermost PostBatch, as it ends

private:
    bool editing() const { return state_ == DataSetState::Edit || state_ == DataSetState::Insert; }
    void setIntegerConverted(int fieldIndex, qint64 value);
    void requireActive() const;
    void requireModifiable() const;
    void requireEditing() const;
    void checkBrowseMode();  // posts a changed row, abandons an unchanged one
    void beginEdit(DataSetState state, HeldRow base);
    void beginNewRow(int position);
    const FieldDef& editableField(int fieldIndex) const;
    void noteChanged();  // after a buffer cell was set
    void checkTypedSizes() const;
    void setConverted(int fieldIndex, const FieldDef& def, const QVariant& value);
    void storeUpdate();
    void storeInsert();
    // Runs write, an update or delete of the current row, and commits it as afterWrite() does,
    // in a transaction that first makes sure the row is stored as held.
    template <typename Write>
    void writeCurrentRow(const Write& write);
    void requireCurrentRowAsHeld();
    // ByKey: the current row takes what the table stores, which still holds its key; else throws.
    void takeStoredRowOfKey();
    void takeBackUncommitted();  // of a transaction rolled back
    void discardRows();          // close() without the commit
    void setCurrent(int row);
    void notifyReset();

    PackingConnection& connection_;
    QString componentName_;
    QString commandText_;
    QString tableName_;  // the one table the rows come from; empty when not modifiable
    DataSetState state_ = DataSetState::Inactive;
    std::vector<FieldDef> fields_;
    QHash<QString, int> fieldByFoldedName_;
    RowArena arena_;  // the held rows' bytes
    QByteArray packScratch_;
    QList<HeldRow> rows_;
    QList<qint64> rowids_;
    qint64 rowsDataVersion_ = 0;
    // What this connection has changed, as sqlite3_total_changes64() counts it, after the rows
    // were read or this data set's last write: another count means another writer on it.
    qint64 ownChanges_ = 0;
    // The transaction in which no other connection had changed the table since it was read.
    quint64 unchangedInTransaction_ = 0;
    // A rollback since the rows were read may have taken back rows still held as posted.
    quint64 rollbacksAtRead_ = 0;
    int current_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    EditBuffer buffer_;
    bool modified_ = false;
    QList<int> typedFields_;  // set by setDisplayText since the edit began
    int disableCount_ = 0;
    LocateIndex indexes_;
    TransactionGroup transactions_;
    std::unique_ptr<WriteStatements> statements_;
    std::unique_ptr<StoredRowCheck> rowCheck_;
    UncommittedRows uncommitted_;
    RowIdentity identity_ = RowIdentity::AsHeld;
    int identityKey_ = -1;
};

}  // namespace kelvara
