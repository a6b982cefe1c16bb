#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>

#include "text/Regional.h"

namespace kelvara {

class ErpConnection;

// A query on the ERP database whose whole result is held in memory (ClientDataSet1, SQL_Cust).
// Every value reads as text: the server's bytes for text (code page 950), integers in decimal,
// scaled NUMERIC/DECIMAL without trailing zeros after the regional decimal separator, null and
// "no current row" as empty text. Parameters are written "?" in the text and bound as text.
// The statement stays prepared while the text stays the same and the connection open.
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
    QString commandText() const;                       // the lines joined by line breaks
    void setParam(int index, const QByteArray& text);  // 0-based, bound as text
    void clearParams();

    // Connects when needed, runs the text anew and fetches every row; the first row becomes
    // current.
    void open();
    bool eof() const;
    void next();
    int recordCount() const { return static_cast<int>(rows_.size()); }

    // The value of the named column of the current row, as text; the first column of that name
    // wins, regardless of letter case. Throws "<component>: Field 'X' not found".
    QByteArray fieldText(QStringView name) const;
    int fieldIndex(QStringView name) const;  // -1 when missing
    int fieldCount() const { return static_cast<int>(columnNames_.size()); }
    const QString& fieldName(int index) const { return columnNames_[index]; }
    QByteArray fieldText(int index) const;

private:
    friend class ErpConnection;
    struct Prepared;
    void dropStatement();

    ErpConnection& connection_;
    QString componentName_;
    RegionalSettings regional_;
    QStringList lines_;
    QList<QByteArray> params_;
    bool active_ = false;
    QStringList columnNames_;
    QList<QList<QByteArray>> rows_;  // text form of every value; null is empty
    int current_ = 0;
    std::unique_ptr<Prepared> prepared_;
};

}  // namespace kelvara
