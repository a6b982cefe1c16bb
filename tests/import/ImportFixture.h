#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <ostream>

#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "import/ImportCommand.h"
#include "support/TempFolder.h"
#include "util/Clock.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kelvara::test {

// Gives the listed times one after the other, then the last one again.
class StepClock final : public Clock {
public:
    explicit StepClock(QList<QDateTime> times) : times_(std::move(times)) {}
    QDateTime now() const override {
        return times_[std::min(calls_++, static_cast<int>(times_.size()) - 1)];
    }

private:
    QList<QDateTime> times_;
    mutable int calls_ = 0;
};

// A real ERP database and a real packing file in one program folder, and the components the
// window would hand the import command.
class ImportFixture {
public:
    ImportFixture();

    // The ERP database of the standard tables plus sql.
    void erpData(const QString& sql);
    // Points the ERP connection at a database name without building one.
    void erpDatabaseName(const QString& name);
    // The packing file with its schema plus sql; called before the first import.
    void packingData(const QString& sql = {});

    // Opens the tab's table (0, 1 or 2), as a tab change does.
    void openTab(int tabIndex);
    // Opens the tab's table when not yet open and runs the import command on it.
    int import(int tabIndex, const QString& dateText = QStringLiteral("2024/05/01"));

    // The rows of sql as stored: read through a connection of its own, values joined by "|",
    // rows by line breaks; null reads as <null>.
    QString stored(const QString& sql) const;

    QString packingPath() const { return folder_.file(QStringLiteral("pack.db")); }
    PackingDataSet& table() { return table_; }

    StepClock clock{{QDateTime(QDate(2024, 6, 7), QTime(10, 0))}};

private:
    TempFolder folder_;
    ErpConnection erpConnection_;
    ErpQuery erp_;
    PackingConnection packing_;
    PackingDataSet table_;
    int openTab_ = -1;
};

}  // namespace kelvara::test
