#include "db/ErpQuery.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstring>

#include "db/ErpConnection.h"
#include "db/FirebirdClient.h"
#include "text/CodePage.h"
#include "text/Error.h"
#include "text/ValueText.h"

namespace kelvara {

namespace {

template <typename T>
T valueAs(const XSQLVAR& var) {
    T value;
    std::memcpy(&value, var.sqldata, sizeof value);
    return value;
}

// ISC dates count days from 17 November 1858; times count 1/10000 seconds from midnight.
QDate toDate(ISC_DATE date) { return QDate::fromJulianDay(qint64(date) + 2400001); }
QTime toTime(ISC_TIME time) { return QTime::fromMSecsSinceStartOfDay(int(time / 10)); }

QByteArray scaledText(qint64 value, short scale, const RegionalSettings& regional) {
    return scale == 0 ? QByteArray::number(value) : toAnsi(formatScaled(value, -scale, regional));
}

QByteArray valueText(FirebirdStatement& statement, const XSQLVAR& var,
                     const RegionalSettings& regional) {
    if ((var.sqltype & 1) && *var.sqlind < 0) return {};
    switch (var.sqltype & ~1) {
        case SQL_TEXT:
            return QByteArray(var.sqldata, var.sqllen);
        case SQL_VARYING:
            return QByteArray(var.sqldata + sizeof(short), valueAs<short>(var));
        case SQL_SHORT:
            return scaledText(valueAs<qint16>(var), var.sqlscale, regional);
        case SQL_LONG:
            return scaledText(valueAs<qint32>(var), var.sqlscale, regional);
        case SQL_INT64:
            return scaledText(valueAs<qint64>(var), var.sqlscale, regional);
        case SQL_FLOAT:
            return toAnsi(formatFloatGeneral(valueAs<float>(var), regional));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return toAnsi(formatFloatGeneral(valueAs<double>(var), regional));
        case SQL_TYPE_DATE:
            return toAnsi(formatShortDate(toDate(valueAs<ISC_DATE>(var)), regional));
        case SQL_TYPE_TIME:
            return toAnsi(formatLongTime(toTime(valueAs<ISC_TIME>(var)), regional));
        case SQL_TIMESTAMP: {
            const auto stamp = valueAs<ISC_TIMESTAMP>(var);
            return toAnsi(formatDateTime(
                QDateTime(toDate(stamp.timestamp_date), toTime(stamp.timestamp_time)), regional));
        }
        case SQL_BOOLEAN:
            return valueAs<FB_BOOLEAN>(var) ? QByteArrayLiteral("True")
                                            : QByteArrayLiteral("False");
        case SQL_BLOB:
            return statement.readBlob(valueAs<ISC_QUAD>(var));
    }
    throw Error(QStringLiteral("Unsupported type %1 of column '%2'")
                    .arg(var.sqltype & ~1)
                    .arg(QString::fromLatin1(var.aliasname, var.aliasname_length)));
}

}  // namespace

// A statement prepared on the connection's current attachment, with the names of its columns.
struct ErpQuery::Prepared {
    Prepared(ErpConnection& connection, const QString& commandText)
        : text(commandText),
          statement(connection.client(), connection.transaction(), toAnsi(commandText)) {
        const XSQLDA& columns = statement.columns();
        for (int i = 0; i < columns.sqld; ++i) {
            const XSQLVAR& var = columns.sqlvar[i];
            columnNames.append(fromAnsi(QByteArrayView(var.aliasname, var.aliasname_length)));
        }
    }

    QString text;
    FirebirdStatement statement;
    QStringList columnNames;
};

ErpQuery::ErpQuery(ErpConnection& connection, QString componentName, RegionalSettings regional)
    : connection_(connection), componentName_(std::move(componentName)), regional_(regional) {
    connection_.addQuery(this);
}

ErpQuery::~ErpQuery() { connection_.removeQuery(this); }

void ErpQuery::dropStatement() { prepared_.reset(); }

void ErpQuery::close() {
    active_ = false;
    columnNames_.clear();
    rows_.clear();
    current_ = 0;
}

void ErpQuery::setCommandText(const QString& text) { lines_ = QStringList{text}; }

void ErpQuery::clearLines() { lines_.clear(); }

void ErpQuery::addLine(const QString& line) { lines_.append(line); }

QString ErpQuery::commandText() const { return lines_.join(u'\n'); }

void ErpQuery::setParam(int index, const QByteArray& text) {
    if (params_.size() <= index) params_.resize(index + 1);
    params_[index] = text;
}

void ErpQuery::clearParams() { params_.clear(); }

void ErpQuery::open() {
    close();
    connection_.open();
    const QString text = commandText();
    if (!prepared_ || prepared_->text != text) {
        prepared_.reset();  // the old statement goes before the new one is prepared
        prepared_ = std::make_unique<Prepared>(connection_, text);
    }
    FirebirdStatement& statement = prepared_->statement;
    statement.execute(params_);

    const XSQLDA& columns = statement.columns();
    QList<QList<QByteArray>> rows;
    while (statement.fetch()) {
        QList<QByteArray> row;
        row.reserve(columns.sqld);
        for (int i = 0; i < columns.sqld; ++i) {
            row.append(valueText(statement, columns.sqlvar[i], regional_));
        }
        rows.append(std::move(row));
    }

    columnNames_ = prepared_->columnNames;
    rows_ = std::move(rows);
    active_ = true;
}

bool ErpQuery::eof() const { return current_ >= recordCount(); }

void ErpQuery::next() {
    if (!eof()) ++current_;
}

int ErpQuery::fieldIndex(QStringView name) const {
    for (int i = 0; i < fieldCount(); ++i) {
        if (columnNames_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QByteArray ErpQuery::fieldText(QStringView name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw Error(componentName_, QStringLiteral("Field '%1' not found").arg(name));
    }
    return fieldText(index);
}

QByteArray ErpQuery::fieldText(int index) const {
    return eof() ? QByteArray() : rows_[current_][index];
}

}  // namespace kelvara
