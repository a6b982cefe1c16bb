#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "db/RowArena.h"

namespace kelvara {

class PackingConnection;
}  // namespace kelvara

struct sqlite3_stmt;

namespace kelvara {

// Kind of a packing table column, from its declared type.
enum class FieldKind {
    Text,
    Memo,
    Integer,
    Float,
    Currency,
    Decimal,
    DateTime,
    Date,
    Time,
    Boolean,
    Bytes
};

FieldKind fieldKindFromDeclaredType(const QString& declaredType);

enum class DataSetState { Inactive, Browse, Edit, Insert };

// A value as the data set holds it, read in place: the views are valid until the row or the edit
// buffer changes. Text read from the database is UTF-8, text set through the buffer UTF-16.
struct HeldValue {
    enum class Kind { Null, Integer, Float, Utf8Text, Utf16Text, NullText, Bytes, NullBytes };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double number = 0;
    QByteArrayView bytes;  // of Utf8Text and Bytes
    QStringView text;      // of Utf16Text

    // As value() gives it: null, qint64, double, QString or QByteArray.
    QVariant toVariant() const;
};

struct FieldDef {
    QString name;
    QString declaredType;
    FieldKind kind = FieldKind::Text;
};

// The current packing table (ADODataSet1): every row of its query held client side, a current
// row, and the edit/insert buffer of that row. Posts and deletes are stored at once, unless a
// PostBatch groups them (see there). Values are held as SQLite gives them: null, qint64, double,
// QString (text) or QByteArray (bytes).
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
    void refresh();    // reload rows, keeping the current position where possible

    // Setting a value converts it into the column's own type.
    void setInteger(QStringView fieldName, qint64 value);
    void setInteger(int fieldIndex, qint64 value);
    void setFloat(QStringView fieldName, double value);
    void setFloat(int fieldIndex, double value);
    void setAnsiText(QStringView fieldName, const QByteArray& codePageText);  // code page 950
    void setText(QStringView fieldName, const QString& text);
    void setText(int fieldIndex, const QString& text);
    void setValue(int fieldIndex, const QVariant& value);      // null, integer, double, text, bytes
    void setDisplayText(int fieldIndex, const QString& text);  // as typed into a grid cell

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

signals:
    // Grids and navigator follow these; none is sent while the controls are disabled.
    void reset();                  // opened, closed, refreshed or controls enabled again
    void rowInserted(int row);     // a displayed row appeared (insert or append begun)
    void rowRemoved(int row);      // a displayed row went away (delete, cancel of a new row)
    void rowChanged(int row);      // values of a displayed row changed
    void currentChanged(int row);  // the cursor moved
    void stateChanged(kelvara::DataSetState state);

private:
    struct Statements;
    struct BufferCell;
    // A held row packed into one block (see PackingDataSet.cpp) over the arena's bytes; empty
    // for a new row until it is posted.
    using Row = QByteArray;

    void requireActive() const;
    void requireModifiable() const;
    void checkBrowseMode();  // posts a changed row, abandons an unchanged one
    void beginEdit(DataSetState state, Row base);
    void clearBuffer();
    QByteArrayView packedBuffer();  // valid until the next call
    void beginNewRow(int position);
    const FieldDef& editableField(int fieldIndex) const;
    BufferCell& bufferCell(int fieldIndex);
    void noteChanged(int fieldIndex);  // after its buffer cell was set
    void setConverted(int fieldIndex, const FieldDef& def, const QVariant& value);
    QVariant convertedValue(const FieldDef& def, const QVariant& value) const;
    sqlite3_stmt* cachedStatement(char kind);
    // Binds the changed fields, then the rowid when one is given, and runs the statement.
    void writeBuffer(sqlite3_stmt* statement, std::optional<qint64> rowid);
    void runWrite(sqlite3_stmt* statement);
    void storeUpdate();
    void storeInsert();
    bool readRow(qint64 rowid, Row& row);
    void updateIndexes(int row, QByteArrayView before, QByteArrayView after);
    void setCurrent(int row);
    void beginTransactionIfBatching();
    void finishTransactionIfOld();
    void rollbackPending();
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
    QList<Row> rows_;
    QList<qint64> rowids_;
    qint64 rowsDataVersion_ = 0;
    int current_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    // The edit or insert buffer: the values set, over the row they were set on.
    Row bufferBase_;
    std::vector<BufferCell> buffer_;   // the changed fields' values
    std::vector<char> changedFields_;  // bytes, not bits: compared and tested once per field
    bool modified_ = false;
    int disableCount_ = 0;
    // locate index: field -> value -> first row holding it
    QHash<int, QHash<qint64, int>> indexes_;
    std::unique_ptr<Statements> statements_;
    struct LastWrite {
        char kind = 0;
        std::vector<char> changedFields;
        sqlite3_stmt* statement = nullptr;
    } lastWrite_;
    int batchDepth_ = 0;
    int batchMaxOpenMs_ = 200;
    bool transactionOpen_ = false;
    QElapsedTimer transactionAge_;
};

}  // namespace kelvara
