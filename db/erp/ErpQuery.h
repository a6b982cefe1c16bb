#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <exception>
#include <memory>

#include "text/Regional.h"

namespace kelvara {

class ErpConnection;

// A query on the ERP database (ClientDataSet1, SQL_Cust), walked forward from its first row.
// Every value reads as text: the server's bytes for text (code page 950), integers in decimal,
// scaled NUMERIC/DECIMAL without trailing zeros after the regional decimal separator, null and
// "no current row" as empty text. Values of Firebird 4's own types read as those of Firebird 3
// (see FirebirdStatement): an INT128 as a NUMERIC(18) or BIGINT, a DECFLOAT in its exact decimal
// text; reading an INT128 beyond 64 bits throws, naming the field and the value. Parameters are
// written "?" in the text and bound as text. The statement stays prepared while the text stays the
// same and the connection open.
//
// open() reads the first rows; a longer result goes on being fetched on a thread of its own, a
// few batches ahead of the walk, so that the caller works on rows while the server sends the
// next ones, and rows walked past are let go. A failure of that fetch is thrown by the next()
// that reaches the row it could not read. In batch mode a stop signal ends the walk at next()
// with Interrupted.
class ErpQuery {
public:
    ErpQuery(ErpConnection& connection, QString componentName, RegionalSettings regional);
    ~ErpQuery();
    ErpQuery(const ErpQuery&) = delete;
    ErpQuery& operator=(const ErpQuery&) = delete;

    const QString& componentName() const { return componentName_; }

    void close();
    bool active() const { return active_; }
    void setCommandText(const QString& text);  // replaces every line
    void clearLines();
    void addLine(const QString& line);
    QString commandText() const;                    // the lines joined by line breaks
    void setParam(int index, QByteArrayView text);  // 0-based, bound as text
    void clearParams();

    // Connects when needed, runs the text anew; the first row becomes current.
    void open();
    bool eof() const { return row_ >= batchRows_; }
    void next();
    // The rows of the whole result, those walked past included: reads and holds the rest now.
    int recordCount();

    // The value of the named column of the current row, as text; the first column of that name
    // wins, regardless of letter case. Throws "<component>: Field 'X' not found".
    QByteArray fieldText(QStringView name) const;
    int fieldIndex(QStringView name) const;  // -1 when missing
    int fieldCount() const { return static_cast<int>(columnNames_.size()); }
    const QString& fieldName(int index) const { return columnNames_[index]; }
    QByteArray fieldText(int index) const;
    // The same read in place: valid until the next next(), open() or close().
    QByteArrayView fieldBytes(int index) const;
    QByteArrayView fieldBytes(QStringView name) const;

private:
    friend class ErpConnection;
    struct Prepared;
    struct Batch;
    struct Fetch;
    void dropStatement();
    void stopFetching();
    // Throws, once, the failure that ended the fetch after the rows of the current batch.
    void throwFailure();
    void takeBatch(std::unique_ptr<Batch> batch);

    ErpConnection& connection_;
    QString componentName_;
    RegionalSettings regional_;
    QStringList lines_;
    QList<QByteArray> params_;
    bool active_ = false;
    QStringList columnNames_;
    std::unique_ptr<Batch> batch_;  // the rows around the current one
    int batchRows_ = 0;
    int row_ = 0;                   // in batch_
    int rowsBefore_ = 0;            // in the batches walked past
    std::unique_ptr<Fetch> fetch_;  // the thread reading ahead, while there is more to read
    std::exception_ptr rowsLost_;   // why rows still to come went with a dropped statement
    std::unique_ptr<Prepared> prepared_;
};

}  // namespace kelvara
