/*
 * Holds a query's whole result in memory as packed rows and lets callers browse, locate, edit,
 * insert and delete rows, writing each change to SQLite by rowid. open reads the rows through
 * RowBuilder, and it keeps rowids, which is what allows changes, only when every column comes from
 * one table. Edits collect in a per-column buffer flagged by changedFields_. post binds just the
 * flagged columns to a cached UPDATE or INSERT, then repacks the row and patches the locate
 * indexes. Cursor moves first post or cancel a pending edit, and PostBatch groups posts into
 * transactions that commit when they grow old or when the outermost batch ends.
 */
#include "db/PackingDataSet.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QSignalBlocker>
#include <QVarLengthArray>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "db/PackingConnection.h"
#include "text/CodePage.h"
#include "text/Error.h"
#include "text/ValueText.h"

namespace kelvara {

// Takes the first matching rule in the order written, after trimming and uppercasing, so order
// decides overlaps. "LONGTEXT" is Memo before the later "LONG" prefix could make it Integer, and
// "BYTES" is Bytes before "BYTE". Only a bare "TEXT" is Memo: "TEXT(50)" or "VARCHAR(50)" fall
// through to Text, as does an empty declared type.
FieldKind fieldKindFromDeclaredType(const QString& declaredType) {
    const QString type = declaredType.trimmed().toUpper();
    const auto startsWithAny = [&type](std::initializer_list<const char*> prefixes) {
        for (const char* prefix : prefixes) {
            if (type.startsWith(QLatin1String(prefix))) {
                return true;
            }
        }
        return false;
    };
    if (startsWithAny({"MEMO", "LONGTEXT", "LONGCHAR", "NOTE", "CLOB"}) || type == u"TEXT") {
        return FieldKind::Memo;
    }
    if (startsWithAny({"CURRENCY", "MONEY", "SMALLMONEY"})) {
        return FieldKind::Currency;
    }
    if (startsWithAny({"DECIMAL", "NUMERIC"})) {
        return FieldKind::Decimal;
    }
    if (startsWithAny({"DATETIME", "TIMESTAMP"})) {
        return FieldKind::DateTime;
    }
    if (type == u"DATE") {
        return FieldKind::Date;
    }
    if (type == u"TIME") {
        return FieldKind::Time;
    }
    if (startsWithAny({"BOOL", "BIT", "YESNO", "LOGICAL"})) {
        return FieldKind::Boolean;
    }
    if (startsWithAny(
            {"BLOB", "BINARY", "VARBINARY", "LONGBINARY", "OLEOBJECT", "IMAGE", "BYTES"})) {
        return FieldKind::Bytes;
    }
    if (startsWithAny({"REAL", "FLOAT", "DOUBLE", "SINGLE"})) {
        return FieldKind::Float;
    }
    if (type.contains(u"INT") || startsWithAny({"COUNTER", "AUTOINCREMENT", "BYTE", "LONG"})) {
        return FieldKind::Integer;
    }
    return FieldKind::Text;
}

namespace {

QString sqliteMessage(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// Doubles each embedded double quote and wraps the name in double quotes, so a"b becomes "a""b"
// and any column or table name can go into generated SQL.
QString quotedIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// A held row is one block: a 4-byte word per column, then the values that do not fit in their
// word, each at a 4-byte aligned offset. A word's low four bits say what the cell holds; the
// rest is either a small integer itself or the offset of the value in 4-byte units. Wide
// numbers take 8 bytes there; text and bytes a 4-byte length (SQLite holds none longer than
// 2^31 bytes) followed by their units. Text read from the database keeps its UTF-8, text set
// through the buffer its UTF-16, so that either reads back as it was.
enum class Cell : quint8 {
    // The ten values must stay below 16 to fit in a word's low four bits.
    Null,
    SmallInteger,
    Integer,
    Float,
    // EmptyText is zero-length text that needs only its word and no data area; it reads back as
    // UTF-8 text with no bytes.
    EmptyText,
    Utf8Text,
    Utf16Text,
    NullText,
    Bytes,
    NullBytes
};

constexpr int kCellBits = 4;
// A small integer keeps the 28 bits above the tag, so it spans -2^27 to 2^27-1, that is -134217728
// to 134217727; anything wider takes 8 bytes in the data area.
constexpr qint64 kSmallMin = -(qint64(1) << (31 - kCellBits));
constexpr qint64 kSmallMax = (qint64(1) << (31 - kCellBits)) - 1;
// Offsets count 4-byte units in 28 bits, so a row may reach 4 * 2^28 = 2^30 bytes, and every value
// offset below that still fits in its word.
constexpr qsizetype kMaxRowBytes = qsizetype(4) << (32 - kCellBits);

bool hasLength(Cell cell) {
    return cell == Cell::Utf8Text || cell == Cell::Utf16Text || cell == Cell::Bytes;
}

// Copies the word out with memcpy because the block promises no alignment. The row must hold at
// least column + 1 words, so callers check for the empty block of an unposted row first.
quint32 wordAt(QByteArrayView row, int column) {
    quint32 word;
    std::memcpy(&word, row.constData() + 4 * static_cast<qsizetype>(column), sizeof word);
    return word;
}

Cell cellOf(quint32 word) { return static_cast<Cell>(word & ((1u << kCellBits) - 1)); }

// The word's upper 28 bits give the offset in 4-byte units from the row's start. A word of 0x53
// (offset 5, cell 3) points at byte 20.
const char* dataOf(QByteArrayView row, quint32 word) {
    return row.constData() + 4 * static_cast<qsizetype>(word >> kCellBits);
}

// The cast to signed before shifting makes the shift carry the sign. -5 is stored as 0xFFFFFFB1
// and shifts back to 0xFFFFFFFB, which is -5.
qint64 smallIntegerOf(quint32 word) { return static_cast<qint32>(word) >> kCellBits; }

template <typename T>
T numberAt(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Reads one cell without copying. Text and bytes come back as views into row, valid only while
// those bytes live. The length lambda is called only by the cells whose word points at a length.
HeldValue heldCell(QByteArrayView row, int column) {
    const quint32 word = wordAt(row, column);
    const char* data = dataOf(row, word);
    const auto length = [data] { return qsizetype(numberAt<quint32>(data)); };
    const char* units = data + sizeof(quint32);
    HeldValue value;
    switch (cellOf(word)) {
        case Cell::SmallInteger:
            value.kind = HeldValue::Kind::Integer;
            value.integer = smallIntegerOf(word);
            break;
        case Cell::Integer:
            value.kind = HeldValue::Kind::Integer;
            value.integer = numberAt<qint64>(data);
            break;
        case Cell::Float:
            value.kind = HeldValue::Kind::Float;
            value.number = numberAt<double>(data);
            break;
        case Cell::EmptyText:
            value.kind = HeldValue::Kind::Utf8Text;
            break;
        case Cell::Utf8Text:
            value.kind = HeldValue::Kind::Utf8Text;
            value.bytes = QByteArrayView(units, length());
            break;
        case Cell::Utf16Text:
            value.kind = HeldValue::Kind::Utf16Text;
            value.text = QStringView(reinterpret_cast<const QChar*>(units), length());
            break;
        case Cell::NullText:
            value.kind = HeldValue::Kind::NullText;
            break;
        case Cell::Bytes:
            value.kind = HeldValue::Kind::Bytes;
            value.bytes = QByteArrayView(units, length());
            break;
        case Cell::NullBytes:
            value.kind = HeldValue::Kind::NullBytes;
            break;
        case Cell::Null:
            break;
    }
    return value;
}

// The key a locate index files a value under; integral numbers only.
std::optional<qint64> indexKey(QByteArrayView row, int column) {
    // The empty block of an unposted row has no words, so it files nothing.
    if (row.isEmpty()) {
        return std::nullopt;
    }
    const quint32 word = wordAt(row, column);
    switch (cellOf(word)) {
        case Cell::SmallInteger:
            return smallIntegerOf(word);
        case Cell::Integer:
            return numberAt<qint64>(dataOf(row, word));
        // A float counts only when it is a finite whole number inside qint64's range. 42.0 files
        // under 42, while 42.5, NaN or 1e19 file nothing. Text holding digits never matches a
        // number.
        case Cell::Float: {
            const double number = numberAt<double>(dataOf(row, word));
            if (std::isfinite(number) && number == std::trunc(number) &&
                std::fabs(number) < 9.2e18) {
                return static_cast<qint64>(number);
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Packs the cells of one row, set in any order, into a held row.
class RowBuilder {
public:
    // pending_ holds one entry per column, and values start right after the header of 4 bytes per
    // column. With 3 columns, the first value goes at byte 12.
    explicit RowBuilder(int columns) : pending_(columns), headerSize_(4 * qsizetype(columns)) {}

    void setNull(int column) { setInline(column, Cell::Null, 0); }
    void setInteger(int column, qint64 value) {
        // 100 stays in the word, while 200000000 is past 2^27-1 and takes 8 bytes in the data
        // area.
        if (value >= kSmallMin && value <= kSmallMax) {
            setInline(column, Cell::SmallInteger, static_cast<quint32>(value));
        } else {
            setWide(column, Cell::Integer, std::bit_cast<quint64>(value));
        }
    }
    void setFloat(int column, double value) {
        setWide(column, Cell::Float, std::bit_cast<quint64>(value));
    }
    // data stays valid until take(); length counts bytes, or UTF-16 units for Utf16Text
    void setData(int column, Cell cell, const void* data, qsizetype length) {
        // Zero-length text becomes EmptyText, and NullText and NullBytes stay inline with no data.
        // Empty Bytes still get a length word, so they remain Bytes.
        if (length == 0 && (cell == Cell::Utf8Text || cell == Cell::Utf16Text)) {
            cell = Cell::EmptyText;
        }
        if (!hasLength(cell)) {
            setInline(column, cell, 0);
            return;
        }
        // Space is the 4-byte length plus the units, rounded up to 4 by place. Five UTF-16 units
        // need 4 + 10 = 14 bytes and take 16.
        const qsizetype bytes = length * (cell == Cell::Utf16Text ? 2 : 1);
        Pending& entry = place(column, cell, qsizetype(sizeof(quint32)) + bytes);
        entry.data = data;
        entry.length = static_cast<quint32>(length);
        entry.bytes = bytes;
    }
    void copyCell(int column, QByteArrayView row) {
        // Inline words hold no offset, so they are copied as they are. Integer, Float, text and
        // bytes cells are set again so that their value gets an offset in this row. Text and bytes
        // of the source row are read only at take(), so that row must outlive the call.
        const quint32 word = wordAt(row, column);
        const Cell cell = cellOf(word);
        const char* data = dataOf(row, word);
        if (hasLength(cell)) {
            setData(column, cell, data + sizeof(quint32), numberAt<quint32>(data));
        } else if (cell == Cell::Integer || cell == Cell::Float) {
            setWide(column, cell, numberAt<quint64>(data));
        } else {
            pending_[column] = Pending{word};
        }
    }
    void readColumns(sqlite3_stmt* statement, int firstColumn) {
        // Text and blob pointers belong to SQLite and stay valid only until the statement steps or
        // resets, so take() must follow before the statement moves on. SQLite gives a null pointer
        // for a zero-length blob, so empty blobs read back as NullBytes.
        for (int i = 0; i < static_cast<int>(pending_.size()); ++i) {
            const int column = i + firstColumn;
            switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER:
                    setInteger(i, sqlite3_column_int64(statement, column));
                    break;
                case SQLITE_FLOAT:
                    setFloat(i, sqlite3_column_double(statement, column));
                    break;
                case SQLITE_TEXT: {
                    const unsigned char* text = sqlite3_column_text(statement, column);
                    setData(i, text ? Cell::Utf8Text : Cell::NullText, text,
                            sqlite3_column_bytes(statement, column));
                    break;
                }
                case SQLITE_BLOB: {
                    const void* data = sqlite3_column_blob(statement, column);
                    setData(i, data ? Cell::Bytes : Cell::NullBytes, data,
                            sqlite3_column_bytes(statement, column));
                    break;
                }
                default:
                    setNull(i);
            }
        }
    }
    // The row packed into the arena; the builder is ready for the next one.
    QByteArray take(RowArena& arena) {
        // checkedSize refuses an oversized row before any byte of the arena is used, and write
        // returns the size while readying the builder for the next row.
        char* out = arena.allocate(checkedSize());
        return RowArena::held(out, write(out));
    }
    // The row packed into scratch, which keeps its memory from row to row.
    QByteArrayView takeInto(QByteArray& scratch) {
        // resize keeps scratch's capacity, so repacking rows of similar size does not allocate
        // again.
        scratch.resize(checkedSize());
        return QByteArrayView(scratch.constData(), write(scratch.data()));
    }

private:
    qsizetype checkedSize() {
        // size_ is reset before throwing so that the next row starts from the header again.
        if (size_ > kMaxRowBytes) {
            size_ = headerSize_;
            throw Error(QStringLiteral("Row too large"));
        }
        return size_;
    }
    // Returns the row's size.
    qsizetype write(char* out) {
        // Each word goes into the header, and the value goes at the offset its word names. place
        // handed out disjoint offsets, so values never overlap. Integer and Float write 8 bytes;
        // text and bytes write a length followed by their units.
        for (qsizetype i = 0; i < pending_.size(); ++i) {
            const Pending& entry = pending_[i];
            std::memcpy(out + 4 * i, &entry.word, sizeof entry.word);
            const Cell cell = cellOf(entry.word);
            char* data = out + 4 * qsizetype(entry.word >> kCellBits);
            if (cell == Cell::Integer || cell == Cell::Float) {
                std::memcpy(data, &entry.wide, sizeof entry.wide);
            } else if (hasLength(cell)) {
                std::memcpy(data, &entry.length, sizeof entry.length);
                if (entry.bytes > 0) {
                    std::memcpy(data + sizeof entry.length, entry.data,
                                static_cast<size_t>(entry.bytes));
                }
            }
        }
        // The padding before each aligned value stays as it came: nothing ever reads it.
        return std::exchange(size_, headerSize_);
    }

    // word is the finished cell word. wide, data, length and bytes are used only for the cells
    // that word marks as wide or as having a length.
    struct Pending {
        quint32 word = 0;
        quint64 wide = 0;
        const void* data = nullptr;
        quint32 length = 0;
        qsizetype bytes = 0;
    };
    void setInline(int column, Cell cell, quint32 value) {
        // A small integer passed the range check, so the four top bits lost to the shift are
        // copies of its sign bit.
        pending_[column] = Pending{(value << kCellBits) | static_cast<quint32>(cell)};
    }
    void setWide(int column, Cell cell, quint64 value) {
        place(column, cell, sizeof value).wide = value;
    }
    // Reserves bytes at the next aligned offset for the column's value.
    Pending& place(int column, Cell cell, qsizetype bytes) {
        // Every call takes the next free offset. A column set twice therefore leaves its first
        // space unused: text "abc" takes 8 bytes, and setting another text on the same column
        // takes 8 more.
        const qsizetype offset = size_;
        size_ += (bytes + 3) / 4 * 4;
        // An offset past the word's range is refused by take() before it is used.
        Pending& entry = pending_[column];
        entry =
            Pending{(static_cast<quint32>(offset / 4) << kCellBits) | static_cast<quint32>(cell)};
        return entry;
    }

    QVarLengthArray<Pending, 256> pending_;  // no allocation for most tables
    qsizetype headerSize_;
    // Initialised from headerSize_, which must stay declared above it. size_ is the next free
    // offset and, once every cell is set, the row's total size.
    qsizetype size_ = headerSize_;
};

// Inserts "rowid, " after the leading SELECT so that every row can be found again for
// updating and deleting; empty when the text does not start with SELECT.
QString withRowid(const QString& commandText) {
    // Keeps everything after the keyword, so "select * from t" gives "SELECT rowid, * from t",
    // while "selected" or a bare "SELECT" give empty. "SELECT DISTINCT a FROM t" becomes "SELECT
    // rowid, DISTINCT a FROM t", which fails to prepare, so open falls back to the read-only
    // statement.
    const QString trimmed = commandText.trimmed();
    if (!trimmed.startsWith(u"select", Qt::CaseInsensitive) || trimmed.size() < 7 ||
        !trimmed[6].isSpace()) {
        return {};
    }
    return QStringLiteral("SELECT rowid, ") + trimmed.mid(7);
}

// Owns one prepared statement for the span of open. A failed prepare leaves it null, which callers
// check; finalizing null does nothing.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql) {
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &statement_,
                               nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

// Prepared statements kept while the data set is open, keyed by the set of columns written.
struct PackingDataSet::Statements {
    // Finalized all together when close resets statements_, so no statement outlives the open data
    // set.
    QHash<QByteArray, sqlite3_stmt*> byKey;
    ~Statements() {
        for (sqlite3_stmt* statement : std::as_const(byKey)) {
            sqlite3_finalize(statement);
        }
    }
};

// One changed field of the edit buffer, already of its column's type: a number, or the text
// or bytes value.
struct PackingDataSet::BufferCell {
    // NullText and NullBytes keep a null QString or QByteArray apart from a database NULL; bind
    // writes both as empty values.
    enum class Kind : quint8 { Null, Integer, Float, Text, NullText, Bytes, NullBytes };
    Kind kind = Kind::Null;
    quint64 number = 0;  // an integer's or a double's bits
    QString text;
    QByteArray bytes;

    // Clears the old text and bytes first, so a cell changed from text to a number drops its
    // string. Only qint64, double, QString and QByteArray are kept. Anything else, such as the
    // invalid QVariant convertedValue gives to clear a field, becomes Null.
    void assign(const QVariant& value) {
        number = 0;
        text = QString();
        bytes = QByteArray();
        switch (value.typeId()) {
            case QMetaType::LongLong:
                setInteger(value.toLongLong());
                return;
            case QMetaType::Double:
                setFloat(value.toDouble());
                return;
            case QMetaType::QString:
                setText(*static_cast<const QString*>(value.constData()));
                return;
            case QMetaType::QByteArray:
                bytes = *static_cast<const QByteArray*>(value.constData());
                kind = bytes.isNull() ? Kind::NullBytes : Kind::Bytes;
                return;
            default:
                kind = Kind::Null;
        }
    }
    void setInteger(qint64 value) {
        kind = Kind::Integer;
        number = std::bit_cast<quint64>(value);
    }
    void setFloat(double value) {
        kind = Kind::Float;
        number = std::bit_cast<quint64>(value);
    }
    void setText(const QString& value) {
        text = value;
        kind = text.isNull() ? Kind::NullText : Kind::Text;
    }
    // The text view points into this cell's QString, so the value lasts only until the field is
    // set again or the buffer is cleared.
    HeldValue held() const {
        HeldValue value;
        switch (kind) {
            case Kind::Integer:
                value.kind = HeldValue::Kind::Integer;
                value.integer = std::bit_cast<qint64>(number);
                break;
            case Kind::Float:
                value.kind = HeldValue::Kind::Float;
                value.number = std::bit_cast<double>(number);
                break;
            case Kind::Text:
                value.kind = HeldValue::Kind::Utf16Text;
                value.text = text;
                break;
            case Kind::NullText:
                value.kind = HeldValue::Kind::NullText;
                break;
            case Kind::Bytes:
                value.kind = HeldValue::Kind::Bytes;
                value.bytes = bytes;
                break;
            case Kind::NullBytes:
                value.kind = HeldValue::Kind::NullBytes;
                break;
            case Kind::Null:
                break;
        }
        return value;
    }
    // The builder keeps pointers into text and bytes, so this cell must not change before the
    // builder's take.
    void packInto(RowBuilder& builder, int column) const {
        switch (kind) {
            case Kind::Integer:
                builder.setInteger(column, std::bit_cast<qint64>(number));
                return;
            case Kind::Float:
                builder.setFloat(column, std::bit_cast<double>(number));
                return;
            case Kind::Text:
                builder.setData(column, Cell::Utf16Text, text.constData(), text.size());
                return;
            case Kind::NullText:
                builder.setData(column, Cell::NullText, nullptr, 0);
                return;
            case Kind::Bytes:
                builder.setData(column, Cell::Bytes, bytes.constData(), bytes.size());
                return;
            case Kind::NullBytes:
                builder.setData(column, Cell::NullBytes, nullptr, 0);
                return;
            case Kind::Null:
                builder.setNull(column);
                return;
        }
    }
    // Text is converted to UTF-8 in utf8, which the caller keeps until the step, so SQLITE_STATIC
    // may point into it. Bytes pass "" when empty, because a null pointer would bind SQL NULL
    // instead of an empty blob. Only Kind::Null binds NULL.
    int bind(sqlite3_stmt* statement, int parameter, QVarLengthArray<QByteArray, 8>& utf8) const {
        switch (kind) {
            case Kind::Integer:
                return sqlite3_bind_int64(statement, parameter, std::bit_cast<qint64>(number));
            case Kind::Float:
                return sqlite3_bind_double(statement, parameter, std::bit_cast<double>(number));
            case Kind::Text:
                if (!text.isEmpty()) {
                    utf8.append(text.toUtf8());
                    return sqlite3_bind_text64(statement, parameter, utf8.back().constData(),
                                               static_cast<sqlite3_uint64>(utf8.back().size()),
                                               SQLITE_STATIC, SQLITE_UTF8);
                }
                [[fallthrough]];
            case Kind::NullText:  // stored as empty text
                return sqlite3_bind_text(statement, parameter, "", 0, SQLITE_STATIC);
            case Kind::Bytes:
            case Kind::NullBytes:  // stored as empty bytes
                return sqlite3_bind_blob64(
                    statement, parameter, bytes.isEmpty() ? "" : bytes.constData(),
                    static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC);
            case Kind::Null:
                break;
        }
        return sqlite3_bind_null(statement, parameter);
    }
};

PackingDataSet::PackingDataSet(PackingConnection& connection, QString componentName)
    : connection_(connection), componentName_(std::move(componentName)) {}

PackingDataSet::~PackingDataSet() = default;

// -- opening

void PackingDataSet::close() {
    // commitPending runs first, so a batch's posted rows are committed before the statements go. A
    // failing COMMIT throws and leaves the set open.
    if (!active()) {
        return;
    }
    commitPending();
    statements_.reset();
    lastWrite_ = {};
    fields_.clear();
    fieldByFoldedName_.clear();
    rows_.clear();
    rowids_.clear();
    bufferBase_.clear();
    arena_.clear();  // after every row over it
    buffer_.clear();
    changedFields_.clear();
    indexes_.clear();
    tableName_.clear();
    modified_ = false;
    current_ = -1;
    bof_ = eof_ = true;
    state_ = DataSetState::Inactive;
    notifyReset();
}

// Prepares the command once to learn its columns and whether all of them come from one named
// table. Rows go into local lists and reach the members only after the step loop ends with
// SQLITE_DONE, so a failed read leaves the set closed.
void PackingDataSet::open() {
    if (active()) {
        return;
    }
    connection_.open();
    // Before reading: a commit between the two shows as a change, never the other way round.
    rowsDataVersion_ = connection_.dataVersion();
    sqlite3* db = connection_.handle();
    Statement plain(db, commandText_);
    if (!plain.get()) {
        throw Error(sqliteMessage(db));
    }
    const int columns = sqlite3_column_count(plain.get());
    std::vector<FieldDef> fields;
    fields.reserve(static_cast<size_t>(columns));
    QString table;
    // Needs at least one column, and the same non-empty origin table for each. A join or an
    // expression column, which SQLite gives no table name, makes the set read-only.
    bool oneTable = columns > 0;
    for (int i = 0; i < columns; ++i) {
        const char* decl = sqlite3_column_decltype(plain.get(), i);
        FieldDef def;
        def.name = QString::fromUtf8(sqlite3_column_name(plain.get(), i));
        def.declaredType = QString::fromUtf8(decl ? decl : "");
        def.kind = fieldKindFromDeclaredType(def.declaredType);
        fields.push_back(def);
        const char* columnTable = sqlite3_column_table_name(plain.get(), i);
        const QString thisTable = QString::fromUtf8(columnTable ? columnTable : "");
        if (thisTable.isEmpty() || (i > 0 && thisTable != table)) {
            oneTable = false;
        }
        table = thisTable;
    }

    // Rows of one table are read with their rowid, so that edits and deletes find them again.
    std::unique_ptr<Statement> withIds;
    if (oneTable) {
        const QString text = withRowid(commandText_);
        if (!text.isEmpty()) {
            withIds = std::make_unique<Statement>(db, text);
            // Anything but exactly one more column means the rewrite changed the query's shape, so
            // it is dropped and the plain statement reads the rows without ids.
            if (!withIds->get() || sqlite3_column_count(withIds->get()) != columns + 1) {
                withIds.reset();
            }
        }
    }
    sqlite3_stmt* reader = withIds ? withIds->get() : plain.get();
    // With rowids, the table's columns start at 1 and column 0 is the rowid.
    const int offset = withIds ? 1 : 0;
    RowArena arena;
    QList<Row> rows;
    QList<qint64> rowids;
    RowBuilder builder(columns);
    int rc;
    while ((rc = sqlite3_step(reader)) == SQLITE_ROW) {
        builder.readColumns(reader, offset);
        rows.append(builder.take(arena));
        rowids.append(withIds ? sqlite3_column_int64(reader, 0) : 0);
    }
    if (rc != SQLITE_DONE) {
        throw Error(sqliteMessage(db));
    }

    fields_ = std::move(fields);
    // Filled from the last field to the first, so when two names fold alike the earlier field
    // keeps the slot: columns "Id" and "ID" both find field 0.
    for (int i = static_cast<int>(fields_.size()) - 1; i >= 0; --i) {
        fieldByFoldedName_.insert(fields_[static_cast<size_t>(i)].name.toCaseFolded(), i);
    }
    rows_ = std::move(rows);
    arena_.swap(arena);
    rowids_ = std::move(rowids);
    // An empty table name is what makes requireModifiable refuse changes.
    tableName_ = withIds ? table : QString();
    statements_ = std::make_unique<Statements>();
    state_ = DataSetState::Browse;
    // bof_ starts true, and eof_ is true only when there are no rows.
    current_ = rows_.isEmpty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.isEmpty();
    notifyReset();
}

bool PackingDataSet::canModify() const { return active() && !tableName_.isEmpty(); }

void PackingDataSet::requireActive() const {
    if (!active()) {
        throw Error(componentName_,
                    QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void PackingDataSet::requireModifiable() const {
    requireActive();
    if (tableName_.isEmpty()) {
        throw Error(componentName_, QStringLiteral("Cannot modify a read-only dataset"));
    }
}

// -- columns

const FieldDef& PackingDataSet::field(int index) const {
    // Also serves locate and heldValueAt, which turn the checked reference back into a column
    // number by pointer difference.
    if (index < 0 || index >= fieldCount()) {
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    return fields_[static_cast<size_t>(index)];
}

int PackingDataSet::fieldIndex(QStringView name) const {
    // Folds case the same way open did, and gives -1 for an unknown name.
    return fieldByFoldedName_.value(name.toString().toCaseFolded(), -1);
}

int PackingDataSet::fieldByName(QStringView name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw Error(componentName_, QStringLiteral("Field '%1' not found").arg(name));
    }
    return index;
}

// -- rows and cursor

int PackingDataSet::recordCount() const { return static_cast<int>(rows_.size()); }

void PackingDataSet::setCurrent(int row) {
    // Emits only on a real move, and only while controls are enabled.
    if (row != current_) {
        current_ = row;
        if (!controlsDisabled()) {
            emit currentChanged(row);
        }
    }
}

void PackingDataSet::first() {
    requireActive();
    // Posting or cancelling a pending edit comes first because it can change the rows: cancelling
    // an unposted insert removes one.
    checkBrowseMode();
    setCurrent(rows_.isEmpty() ? -1 : 0);
    bof_ = true;
    eof_ = rows_.isEmpty();
}

void PackingDataSet::last() {
    requireActive();
    checkBrowseMode();
    // On an empty set this makes current_ -1.
    setCurrent(recordCount() - 1);
    eof_ = true;
    bof_ = rows_.isEmpty();
}

void PackingDataSet::next() {
    requireActive();
    checkBrowseMode();
    // At the last row, next only sets eof_ and stays put, so a loop that runs while not eof and
    // calls next visits the last row once.
    if (current_ + 1 >= recordCount()) {
        eof_ = true;
        return;
    }
    setCurrent(current_ + 1);
    bof_ = eof_ = false;
}

void PackingDataSet::prior() {
    requireActive();
    checkBrowseMode();
    if (current_ <= 0) {
        bof_ = true;
        return;
    }
    setCurrent(current_ - 1);
    bof_ = eof_ = false;
}

void PackingDataSet::moveTo(int row) {
    requireActive();
    // Abandoning an unchanged new row above the target moves the target up by one.
    if (state_ == DataSetState::Insert && !modified_ && current_ < row) {
        // With an unchanged new row at position 2, a target of 5 names the row that cancel shifts
        // to 4. A target out of range after that is ignored without error.
        --row;
    }
    checkBrowseMode();
    if (row < 0 || row >= recordCount()) {
        return;
    }
    setCurrent(row);
    bof_ = eof_ = false;
}

bool PackingDataSet::locate(QStringView fieldName, qint64 value) {
    requireActive();
    return locate(fieldByName(fieldName), value);
}

bool PackingDataSet::locate(int fieldIndex, qint64 value) {
    requireActive();
    checkBrowseMode();
    // The pointer difference gives the column number of the field just checked by field().
    const int column = static_cast<int>(&field(fieldIndex) - fields_.data());
    auto found = indexes_.find(column);
    // A column's index is built over all rows on its first locate and kept across calls.
    // updateIndexes patches it or drops it as rows change. A miss leaves the cursor where it was.
    if (found == indexes_.end()) {
        QHash<qint64, int> index;
        index.reserve(rows_.size());
        for (int row = 0; row < recordCount(); ++row) {
            if (const auto key = indexKey(rows_[row], column)) {
                if (!index.contains(*key)) {
                    index.insert(*key, row);
                }
            }
        }
        found = indexes_.insert(column, std::move(index));
    }
    const auto hit = found->constFind(value);
    if (hit == found->constEnd()) {
        return false;
    }
    setCurrent(*hit);
    bof_ = eof_ = false;
    return true;
}

// -- values

QVariant HeldValue::toVariant() const {
    switch (kind) {
        case Kind::Integer:
            return QVariant(integer);
        case Kind::Float:
            return QVariant(number);
        case Kind::Utf8Text:
            // Empty text and bytes give "" rather than a null string or byte array, so a stored
            // empty value stays distinct from the null kinds. Kind::Null gives an invalid
            // QVariant.
            return QVariant(bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes));
        case Kind::Utf16Text:
            return QVariant(text.isEmpty() ? QStringLiteral("") : text.toString());
        case Kind::NullText:
            return QVariant(QString());
        case Kind::Bytes:
            return QVariant(bytes.isEmpty() ? QByteArray("") : bytes.toByteArray());
        case Kind::NullBytes:
            return QVariant(QByteArray());
        case Kind::Null:
            break;
    }
    return {};
}

HeldValue PackingDataSet::heldValue(int fieldIndex) const {
    requireActive();
    // With no current row every field reads as Null.
    if (current_ < 0) {
        return {};
    }
    return heldValueAt(current_, fieldIndex);
}

HeldValue PackingDataSet::heldValueAt(int row, int fieldIndex) const {
    const int column = static_cast<int>(&field(fieldIndex) - fields_.data());
    // For the current row while editing, a changed field reads from the buffer and an unchanged
    // one from bufferBase_, the row as the edit found it. A new row has no base, so its unchanged
    // fields read Null.
    if (row == current_ && (state_ == DataSetState::Edit || state_ == DataSetState::Insert)) {
        if (changedFields_[static_cast<size_t>(column)]) {
            return buffer_[static_cast<size_t>(column)].held();
        }
        return bufferBase_.isEmpty() ? HeldValue() : heldCell(bufferBase_, column);
    }
    if (row < 0 || row >= recordCount()) {
        return {};
    }
    return heldCell(rows_[row], column);
}

QByteArrayView PackingDataSet::packedBuffer() {
    // Builds the row as it will stand after the post: changed cells from the buffer, the others
    // copied from bufferBase_, or Null for a new row. The view points into packScratch_ and lasts
    // only until the next pack.
    RowBuilder builder(fieldCount());
    for (int i = 0; i < fieldCount(); ++i) {
        if (changedFields_[static_cast<size_t>(i)]) {
            buffer_[static_cast<size_t>(i)].packInto(builder, i);
        } else if (bufferBase_.isEmpty()) {
            builder.setNull(i);
        } else {
            builder.copyCell(i, bufferBase_);
        }
    }
    return builder.takeInto(packScratch_);
}

// -- editing

void PackingDataSet::checkBrowseMode() {
    // Leaving an edit posts it when a field was set and cancels it otherwise, so an untouched
    // appended row disappears. A failing post throws with the edit still open.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        if (modified_) {
            post();
        } else {
            cancel();
        }
    }
}

void PackingDataSet::beginEdit(DataSetState state, Row base) {
    // base is the row's held bytes at the start of the edit, used to read and repack the unchanged
    // fields.
    bufferBase_ = std::move(base);
    clearBuffer();
    state_ = state;
    if (!controlsDisabled()) {
        emit stateChanged(state_);
    }
}

void PackingDataSet::clearBuffer() {
    // Only changed cells are ever read, so only they need clearing.
    buffer_.resize(fields_.size());
    for (size_t i = 0; i < changedFields_.size(); ++i) {
        if (changedFields_[i]) {
            buffer_[i] = BufferCell{};
        }
    }
    changedFields_.assign(fields_.size(), false);
    modified_ = false;
}

void PackingDataSet::edit() {
    requireModifiable();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        return;
    }
    // Editing an empty set starts a new row instead. Calling edit while already editing keeps the
    // buffer as it is.
    if (rows_.isEmpty()) {
        append();
        return;
    }
    beginEdit(DataSetState::Edit, rows_[current_]);
}

void PackingDataSet::append() {
    requireModifiable();
    checkBrowseMode();
    beginNewRow(recordCount());
}

void PackingDataSet::insert() {
    requireModifiable();
    checkBrowseMode();
    // The new row goes before the current one, or at 0 when there is none.
    beginNewRow(current_ < 0 ? 0 : current_);
}

void PackingDataSet::beginNewRow(int position) {
    // The new row's values live in the buffer until it is posted; observers hear of the row only
    // once the buffer is there to be read.
    rows_.insert(position, Row());
    rowids_.insert(position, 0);
    if (position != recordCount() - 1) {
        indexes_.clear();  // rows after it moved
    }
    // current_ is set without setCurrent so that all the notices go out together below, after the
    // buffer and the state are ready.
    current_ = position;
    bof_ = eof_ = false;
    bufferBase_.clear();
    clearBuffer();
    state_ = DataSetState::Insert;
    if (!controlsDisabled()) {
        emit rowInserted(position);
        emit currentChanged(position);
        emit stateChanged(state_);
    }
}

void PackingDataSet::post() {
    requireActive();
    // The write comes first, and the state changes only after it. A failed write throws with the
    // edit still open, so the caller can correct or cancel it.
    if (state_ == DataSetState::Edit) {
        storeUpdate();
    } else if (state_ == DataSetState::Insert) {
        storeInsert();
    } else {
        return;
    }
    state_ = DataSetState::Browse;
    modified_ = false;
    bufferBase_.clear();  // the buffer's cells are cleared when the next edit begins
    arena_.compactIfWasteful(rows_);
    if (!controlsDisabled()) {
        emit rowChanged(current_);
        emit stateChanged(state_);
    }
}

// Kinds are 'U', 'I', 'D' and 'S'. A write's key adds one flag per column: updating columns 0 and
// 2 of three gives "U101" and the SQL UPDATE "t" SET "a"=?,"c"=? WHERE rowid=?. An insert with no
// column set uses DEFAULT VALUES. Statements stay cached until close, and each one is reset before
// it is returned.
sqlite3_stmt* PackingDataSet::cachedStatement(char kind) {
    // Updates and inserts differ by the columns written; deletes and reads do not.
    const bool writesColumns = kind == 'U' || kind == 'I';
    // Commands write the same columns row after row: the last statement usually serves again.
    if (writesColumns && kind == lastWrite_.kind && changedFields_ == lastWrite_.changedFields) {
        sqlite3_reset(lastWrite_.statement);
        return lastWrite_.statement;
    }
    QByteArray key(1, kind);
    if (writesColumns) {
        key.reserve(static_cast<qsizetype>(fields_.size()) + 1);
        for (bool changed : changedFields_) {
            key.append(changed ? '1' : '0');
        }
    }
    if (sqlite3_stmt* statement = statements_->byKey.value(key)) {
        sqlite3_reset(statement);
        if (writesColumns) {
            lastWrite_ = {kind, changedFields_, statement};
        }
        return statement;
    }
    QStringList columns;
    for (size_t i = 0; writesColumns && i < fields_.size(); ++i) {
        if (changedFields_[i]) {
            columns.append(quotedIdentifier(fields_[i].name));
        }
    }
    QString sql;
    const QString table = quotedIdentifier(tableName_);
    if (kind == 'U') {
        sql = QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?")
                  .arg(table, columns.join(QStringLiteral("=?,")));
    } else if (kind == 'I') {
        sql = columns.isEmpty()
                  ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(table, columns.join(u','),
                             QStringList(columns.size(), QStringLiteral("?")).join(u','));
    } else if (kind == 'D') {
        sql = QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(table);
    } else {
        QStringList all;
        for (const FieldDef& def : fields_) {
            all.append(quotedIdentifier(def.name));
        }
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(all.join(u','), table);
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(connection_.handle(), utf8.constData(), static_cast<int>(utf8.size()),
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        throw Error(sqliteMessage(connection_.handle()));
    }
    statements_->byKey.insert(key, statement);
    if (writesColumns) {
        lastWrite_ = {kind, changedFields_, statement};
    }
    return statement;
}

void PackingDataSet::runWrite(sqlite3_stmt* statement) {
    // Inside a batch, the first write opens the transaction; outside one, each write commits on
    // its own.
    beginTransactionIfBatching();
    const int rc = sqlite3_step(statement);
    // The statement is reset whatever the result, so it can be reused after an error.
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
        throw Error(sqliteMessage(connection_.handle()));
    }
}

// Binds the changed columns in field order to parameters 1, 2 and so on, matching the order
// cachedStatement listed them, then binds the rowid to the next one: with columns 0 and 2 changed,
// the rowid is parameter 3.
void PackingDataSet::writeBuffer(sqlite3_stmt* statement, std::optional<qint64> rowid) {
    // The statement reads the buffer's values in place; none of them outlives this call.
    struct ClearBindings {
        sqlite3_stmt* statement;
        ~ClearBindings() { sqlite3_clear_bindings(statement); }
    } const clearBindings{statement};
    QVarLengthArray<QByteArray, 8> utf8;  // the UTF-8 forms of the texts, kept until the step
    int parameter = 1;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (!changedFields_[i]) {
            continue;
        }
        const int rc = buffer_[i].bind(statement, parameter, utf8);
        if (rc != SQLITE_OK) {
            throw Error(sqliteMessage(connection_.handle()));
        }
        ++parameter;
    }
    if (rowid) {
        sqlite3_bind_int64(statement, parameter, *rowid);
    }
    runWrite(statement);
}

void PackingDataSet::storeUpdate() {
    const qint64 rowid = rowids_[current_];
    if (modified_) {
        writeBuffer(cachedStatement('U'), rowid);
        // Zero changes means no row has this rowid any more, for instance after another connection
        // deleted it.
        if (sqlite3_changes(connection_.handle()) != 1) {
            throw Error(
                QStringLiteral("Row cannot be located for updating. Some values may have "
                               "been changed since it was last read"));
        }
    }
    if (modified_) {
        // The indexes are patched while rows_[current_] still holds the old bytes, and only then
        // does the held row take the repacked buffer. An edit that set nothing writes nothing and
        // keeps the row.
        const QByteArrayView after = packedBuffer();
        updateIndexes(current_, rows_[current_], after);
        arena_.replace(rows_[current_], after);
    }
    finishTransactionIfOld();
}

void PackingDataSet::storeInsert() {
    writeBuffer(cachedStatement('I'), std::nullopt);
    const qint64 rowid = sqlite3_last_insert_rowid(connection_.handle());
    rowids_[current_] = rowid;
    // Columns left unset get what the database gives them.
    Row row;
    // When every column was set, the buffer already is the stored row. Otherwise the row is read
    // back by its new rowid to pick up defaults, and it is packed from the buffer only if that
    // read finds nothing.
    if (std::find(changedFields_.begin(), changedFields_.end(), false) == changedFields_.end() ||
        !readRow(rowid, row)) {
        row = arena_.keep(packedBuffer());
    }
    rows_[current_] = std::move(row);
    // Only a row at the end can be filed without moving others; a row placed earlier shifts the
    // rows after it, so the indexes are dropped.
    if (current_ == recordCount() - 1) {
        updateIndexes(current_, Row(), rows_[current_]);
    } else {
        indexes_.clear();
    }
    finishTransactionIfOld();
}

bool PackingDataSet::readRow(qint64 rowid, Row& row) {
    // The 'S' statement lists the data set's own columns, so the cells come out in the order of
    // fields_. The row is built before the reset because SQLite's column pointers die with it.
    // Returns false when no row has the rowid.
    sqlite3_stmt* statement = cachedStatement('S');
    sqlite3_bind_int64(statement, 1, rowid);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        RowBuilder builder(fieldCount());
        builder.readColumns(statement, 0);
        row = builder.take(arena_);
    }
    sqlite3_reset(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw Error(sqliteMessage(connection_.handle()));
    }
    return rc == SQLITE_ROW;
}

void PackingDataSet::updateIndexes(int row, QByteArrayView before, QByteArrayView after) {
    for (auto it = indexes_.begin(); it != indexes_.end();) {
        const int column = it.key();
        const auto oldKey = indexKey(before, column);
        const auto newKey = indexKey(after, column);
        if (oldKey == newKey) {
            ++it;
            continue;
        }
        // An old key filed under another row can stay, since that row is earlier and still holds
        // it.
        if (oldKey && it->value(*oldKey, -1) == row) {
            it = indexes_.erase(it);  // a later row may hold the old value: rebuild when needed
            continue;
        }
        // Keeps the first-row rule: with key 7 filed at row 9, row 4 taking 7 moves the entry to
        // 4, while row 12 taking it leaves 9.
        if (newKey) {
            auto hit = it->find(*newKey);
            if (hit == it->end()) {
                it->insert(*newKey, row);
            } else if (*hit > row) {
                *hit = row;
            }
        }
        ++it;
    }
}

void PackingDataSet::cancel() {
    // Nothing is written to the database here. Cancelling an insert removes the placeholder and
    // moves to the row that followed it, or to the new last row, or to -1 when the set is now
    // empty. Cancelling an edit only drops the base, since the held row was never changed.
    if (state_ == DataSetState::Insert) {
        const int position = current_;
        rows_.removeAt(position);
        rowids_.removeAt(position);
        if (position != recordCount()) {
            indexes_.clear();
        }
        state_ = DataSetState::Browse;
        bufferBase_.clear();
        modified_ = false;
        current_ = std::min(position, recordCount() - 1);
        eof_ = rows_.isEmpty();
        if (!controlsDisabled()) {
            emit rowRemoved(position);
            emit currentChanged(current_);
            emit stateChanged(state_);
        }
    } else if (state_ == DataSetState::Edit) {
        state_ = DataSetState::Browse;
        bufferBase_.clear();
        modified_ = false;
        if (!controlsDisabled()) {
            emit rowChanged(current_);
            emit stateChanged(state_);
        }
    }
}

void PackingDataSet::deleteRow() {
    requireModifiable();
    // A new row was never stored, so it is only cancelled. An open edit is dropped, not posted,
    // before the delete.
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (state_ == DataSetState::Edit) {
        cancel();
    }
    if (current_ < 0) {
        throw Error(componentName_,
                    QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    sqlite3_stmt* statement = cachedStatement('D');
    sqlite3_bind_int64(statement, 1, rowids_[current_]);
    runWrite(statement);
    if (sqlite3_changes(connection_.handle()) != 1) {
        throw Error(
            QStringLiteral("Row cannot be located for deletion. Some values may have been "
                           "changed since it was last read"));
    }
    const int position = current_;
    arena_.discard(rows_[position]);
    rows_.removeAt(position);
    rowids_.removeAt(position);
    arena_.compactIfWasteful(rows_);
    // Every row after the deleted one moved up, so each index is built anew.
    indexes_.clear();
    // The cursor keeps its position, which now holds the next row. Deleting the last of five rows
    // leaves the cursor on row 3 with eof_ set; deleting the only row gives -1 with both flags
    // set.
    current_ = std::min(position, recordCount() - 1);
    bof_ = current_ <= 0;
    eof_ = current_ == recordCount() - 1;
    if (!controlsDisabled()) {
        emit rowRemoved(position);
        emit currentChanged(current_);
    }
    finishTransactionIfOld();
}

void PackingDataSet::refresh() {
    requireActive();
    checkBrowseMode();
    const int position = current_;
    {
        // The blocker swallows the notices from close and open, so observers get a single reset at
        // the end. If open throws, the set is left closed.
        const QSignalBlocker blocker(this);
        close();
        open();
    }
    // The cursor returns to the same position if the new result still has that many rows;
    // otherwise it stays at the first row.
    if (position >= 0 && position < recordCount()) {
        current_ = position;
        bof_ = eof_ = false;
    }
    notifyReset();
}

void PackingDataSet::setInteger(QStringView fieldName, qint64 value) {
    setInteger(fieldByName(fieldName), value);
}

void PackingDataSet::setInteger(int fieldIndex, qint64 value) {
    const FieldDef& def = editableField(fieldIndex);
    // Any other kind goes through convertedValue, so 3 set on a Text field is stored as "3".
    if (def.kind != FieldKind::Integer) {
        setConverted(fieldIndex, def, QVariant(value));
        return;
    }
    bufferCell(fieldIndex).setInteger(value);
    noteChanged(fieldIndex);
}

void PackingDataSet::setFloat(QStringView fieldName, double value) {
    setFloat(fieldByName(fieldName), value);
}

void PackingDataSet::setFloat(int fieldIndex, double value) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Float) {
        setConverted(fieldIndex, def, QVariant(value));
        return;
    }
    bufferCell(fieldIndex).setFloat(value);
    noteChanged(fieldIndex);
}

void PackingDataSet::setAnsiText(QStringView fieldName, const QByteArray& codePageText) {
    setText(fieldByName(fieldName), fromAnsi(codePageText));
}

void PackingDataSet::setText(QStringView fieldName, const QString& text) {
    setText(fieldByName(fieldName), text);
}

void PackingDataSet::setText(int fieldIndex, const QString& text) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo) {
        setConverted(fieldIndex, def, QVariant(text));
        return;
    }
    bufferCell(fieldIndex).setText(text);
    noteChanged(fieldIndex);
}

void PackingDataSet::setDisplayText(int fieldIndex, const QString& text) {
    // Display text goes through the same conversion as any value: "12" on an Integer field becomes
    // 12, and "abc" is refused.
    setValue(fieldIndex, QVariant(text));
}

void PackingDataSet::setValue(int fieldIndex, const QVariant& value) {
    setConverted(fieldIndex, editableField(fieldIndex), value);
}

const FieldDef& PackingDataSet::editableField(int fieldIndex) const {
    requireActive();
    // The index is checked before the state, so a bad index reports out of bounds even when the
    // set is not editing.
    const FieldDef& def = field(fieldIndex);
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        throw Error(componentName_, QStringLiteral("Dataset not in edit or insert mode"));
    }
    return def;
}

void PackingDataSet::setConverted(int fieldIndex, const FieldDef& def, const QVariant& value) {
    const QVariant converted = convertedValue(def, value);  // may refuse it: nothing changes
    bufferCell(fieldIndex).assign(converted);
    noteChanged(fieldIndex);
}

PackingDataSet::BufferCell& PackingDataSet::bufferCell(int fieldIndex) {
    // No bounds check here: every caller has already passed fieldIndex through editableField.
    return buffer_[static_cast<size_t>(fieldIndex)];
}

void PackingDataSet::noteChanged(int fieldIndex) {
    changedFields_[static_cast<size_t>(fieldIndex)] = true;
    // Observers read the buffer when they repaint: one notice per edit is enough, and an import
    // setting ninety-six columns a row would otherwise send ninety-six.
    if (!modified_ && !controlsDisabled()) {
        modified_ = true;
        emit rowChanged(current_);
    }
    modified_ = true;
}

// Gives an invalid QVariant to clear the field (null input or blank text), a value of the column's
// storage type, or throws; on a throw the buffer stays untouched.
QVariant PackingDataSet::convertedValue(const FieldDef& def, const QVariant& value) const {
    if (value.isNull()) {
        return {};
    }
    // The common cases, a value already of its column's type, need no conversion.
    const int type = value.typeId();
    if ((def.kind == FieldKind::Integer && type == QMetaType::LongLong) ||
        ((def.kind == FieldKind::Text || def.kind == FieldKind::Memo) &&
         type == QMetaType::QString) ||
        (def.kind == FieldKind::Float && type == QMetaType::Double)) {
        return value;
    }
    const bool isText = value.typeId() == QMetaType::QString;
    const QString text = isText ? value.toString() : QString();
    const auto invalid = [&](const char* what) {
        return Error(componentName_,
                     QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(what)));
    };
    // A number typed as text: blanks alone clear the value, anything unreadable is refused.
    const auto parsedText = [&](auto parse, const char* what) -> QVariant {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            return {};
        }
        bool ok = false;
        const auto number = parse(trimmed, &ok);
        if (!ok) {
            throw invalid(what);
        }
        return QVariant(number);
    };
    switch (def.kind) {
        case FieldKind::Integer:
            // A double rounds to nearest with halves away from zero, so 2.5 becomes 3 and -2.5
            // becomes -3. Infinities and NaN are refused.
            if (value.typeId() == QMetaType::Double) {
                const double number = value.toDouble();
                if (!std::isfinite(number)) {
                    throw Error(componentName_,
                                QStringLiteral("Invalid value for field '%1'").arg(def.name));
                }
                return QVariant(static_cast<qint64>(std::llround(number)));
            }
            if (isText) {
                return parsedText([](const QString& t, bool* ok) { return t.toLongLong(ok); },
                                  "integer value");
            }
            return QVariant(value.toLongLong());
        case FieldKind::Float:
        // Currency and Decimal are held as doubles, like Float.
        case FieldKind::Currency:
        case FieldKind::Decimal:
            if (isText) {
                return parsedText([](const QString& t, bool* ok) { return t.toDouble(ok); },
                                  "floating point value");
            }
            return QVariant(value.toDouble());
        // Stored as the integer 0 or 1. Text accepts True or False in any case, or 1 or 0, and
        // blank text clears the field. A number is true when it is not zero, so 0.5 gives 1.
        case FieldKind::Boolean:
            if (isText) {
                const QString word = text.trimmed();
                if (word.compare(u"True", Qt::CaseInsensitive) == 0 || word == u"1") {
                    return QVariant(qint64(1));
                }
                if (word.compare(u"False", Qt::CaseInsensitive) == 0 || word == u"0") {
                    return QVariant(qint64(0));
                }
                if (word.isEmpty()) {
                    return {};
                }
                throw invalid("boolean value");
            }
            return QVariant(qint64(value.toDouble() != 0 ? 1 : 0));
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time: {
            if (!isText) {
                throw Error(componentName_,
                            QStringLiteral("Invalid value for field '%1'").arg(def.name));
            }
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty()) {
                return {};
            }
            // Time accepts an ISO time only, while DateTime and Date accept either an ISO
            // date-time or a date. The trimmed text is stored as typed, not reformatted.
            const bool valid = def.kind == FieldKind::Time
                                   ? QTime::fromString(trimmed, Qt::ISODate).isValid()
                                   : QDateTime::fromString(trimmed, Qt::ISODate).isValid() ||
                                         QDate::fromString(trimmed, Qt::ISODate).isValid();
            if (!valid) {
                throw invalid("date and time");
            }
            return QVariant(trimmed);
        }
        case FieldKind::Bytes:
            // Any other value is stored as the UTF-8 of its string form, so 12 gives the two bytes
            // "12".
            return value.typeId() == QMetaType::QByteArray ? value
                                                           : QVariant(value.toString().toUtf8());
        case FieldKind::Text:
        case FieldKind::Memo:
            // Numbers become text: an integer in decimal, a double through formatFloatGeneral with
            // default RegionalSettings. Bytes go through fromAnsi.
            if (value.typeId() == QMetaType::LongLong) {
                return QVariant(QString::number(value.toLongLong()));
            }
            if (value.typeId() == QMetaType::Double) {
                return QVariant(formatFloatGeneral(value.toDouble(), RegionalSettings{}));
            }
            if (value.typeId() == QMetaType::QByteArray) {
                return QVariant(fromAnsi(value.toByteArray()));
            }
            return QVariant(value.toString());
    }
    return value;
}

// -- display

void PackingDataSet::disableControls() { ++disableCount_; }

void PackingDataSet::enableControls() {
    // Disabling nests. Only the enable that brings the count back to zero sends one reset, and an
    // enable without a matching disable does nothing.
    if (disableCount_ > 0 && --disableCount_ == 0) {
        notifyReset();
    }
}

void PackingDataSet::notifyReset() {
    if (!controlsDisabled()) {
        emit reset();
        emit currentChanged(current_);
        emit stateChanged(state_);
    }
}

// -- batching

PackingDataSet::PostBatch::PostBatch(PackingDataSet& dataSet, int maxOpenMilliseconds)
    : dataSet_(dataSet), uncaught_(std::uncaught_exceptions()) {
    // Only the outermost batch sets the age limit; nested batches share its transaction. uncaught_
    // lets the destructor tell whether it runs during unwinding.
    if (dataSet_.batchDepth_++ == 0) {
        dataSet_.batchMaxOpenMs_ = maxOpenMilliseconds;
    }
}

// Only the outermost batch commits. During unwinding a commit is still tried so that rows posted
// before the error stay stored, and a failing commit rolls back rather than throw a second
// exception. On a normal exit a failing commit throws from the destructor, which noexcept(false)
// allows.
PackingDataSet::PostBatch::~PostBatch() noexcept(false) {
    if (--dataSet_.batchDepth_ > 0) {
        return;
    }
    if (std::uncaught_exceptions() > uncaught_) {
        // Unwinding an error: what was posted before it stays stored.
        try {
            dataSet_.commitPending();
        } catch (const Error&) {
            dataSet_.rollbackPending();
        }
        return;
    }
    dataSet_.commitPending();
}

void PackingDataSet::beginTransactionIfBatching() {
    if (batchDepth_ == 0 || transactionOpen_) {
        return;
    }
    // BEGIN IMMEDIATE takes the write lock at once, so the connection's busy timeout applies here
    // rather than at a later write inside the transaction.
    if (sqlite3_exec(connection_.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        throw Error(sqliteMessage(connection_.handle()));
    }
    transactionOpen_ = true;
    transactionAge_.start();
}

void PackingDataSet::finishTransactionIfOld() {
    // Checked after each stored change. Once the transaction has been open batchMaxOpenMs_
    // milliseconds it commits, and the next write opens a new one, so other connections get their
    // turn to write between commits.
    if (transactionOpen_ && transactionAge_.elapsed() >= batchMaxOpenMs_) {
        commitPending();
    }
}

void PackingDataSet::commitPending() {
    if (!transactionOpen_) {
        return;
    }
    // On failure transactionOpen_ stays true, so rollbackPending can still end the transaction.
    if (sqlite3_exec(connection_.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw Error(sqliteMessage(connection_.handle()));
    }
    transactionOpen_ = false;
}

void PackingDataSet::rollbackPending() {
    if (transactionOpen_) {
        // The ROLLBACK result is ignored, and the transaction counts as closed either way.
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        transactionOpen_ = false;
    }
}

}  // namespace kelvara
