#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/PackingTableModel.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "text/Regional.h"
#include "util/Clock.h"

class QProgressBar;

namespace Ui {
class TFormKelvara;
}

namespace kelvara {

// The program's one window: three tabs, each showing the packing table that belongs to it, the
// commands' buttons, the date box and the ERP and packing database components.
class TFormKelvara : public QWidget {
    Q_OBJECT
public:
    // programFolder: where dblink.udl and the ERP connection files are looked for. clock: the
    // one the window and its commands read the date and time from, the system's unless given;
    // it must outlive the window.
    explicit TFormKelvara(QString programFolder = QCoreApplication::applicationDirPath(),
                          RegionalSettings regional = RegionalSettings::fromSystem(),
                          const Clock* clock = nullptr, QWidget* parent = nullptr);
    ~TFormKelvara() override;

    // What the commands work with.
    int activeTabIndex() const;
    PackingDataSet& currentTable() { return ADODataSet1; }
    PackingTableModel& dataSource() { return DataSource1; }
    ErpQuery& erpResult() { return ClientDataSet1; }
    ErpQuery& custQuery() { return SQL_Cust; }
    QString dateText() const;  // MaskEdit1 as ten characters, blanks where no digit was entered
    bool exportColumnTitle() const;
    QProgressBar* progressBar() const;
    const RegionalSettings& regional() const { return regional_; }
    const QString& programFolder() const { return programFolder_; }

    // Event handlers, each given the object that raised the event.
    void SpeedButton1Click(QObject* sender);
    void PageControl1Change(QObject* sender);
    void FormShow(QObject* sender);
    void SpeedButton3Click(QObject* sender);
    void SpeedButton2Click(QObject* sender);
    void FormCreate(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void runFormShow();
    void openCurrentTable(const QString& commandText);

    std::unique_ptr<Ui::TFormKelvara> ui;
    // Shown and not yet painted: FormShow waits for the first paint, under the wait cursor.
    bool formShowPending_ = false;
    QString programFolder_;
    RegionalSettings regional_;
    SystemClock systemClock_;
    const Clock* clock_;
    ErpConnection SQLConnection1;
    ErpQuery ClientDataSet1;
    PackingConnection ADOConnection1;
    PackingDataSet ADODataSet1;
    PackingTableModel DataSource1;
    ErpQuery SQL_Cust;
};

}  // namespace kelvara
