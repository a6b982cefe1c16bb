#include "app/FrmKelvara.h"

#include <QDate>
#include <QFileInfo>
#include <QShowEvent>

#include "app/EventGuard.h"

namespace kelvara {

TFormKelvara::TFormKelvara(QString programFolder, RegionalSettings regional, QWidget* parent)
    : QWidget(parent),
      programFolder_(std::move(programFolder)),
      regional_(std::move(regional)),
      SQLConnection1(programFolder_),
      ClientDataSet1(SQLConnection1, QStringLiteral("ClientDataSet1"), regional_),
      ADOConnection1(QStringLiteral("ADOConnection1")),
      ADODataSet1(ADOConnection1, QStringLiteral("ADODataSet1")),
      DataSource1(ADODataSet1, regional_),
      SQL_Cust(SQLConnection1, QStringLiteral("SQL_Cust"), regional_) {
    setupUi(this);
    move(264, 162);
    MaskEdit1->setDateSeparator(regional_.dateSeparator);
    for (DBGrid* grid : {DBGrid1, DBGrid2, DBGrid3}) grid->setDataSource(&DataSource1);
    DBNavigator1->setDataSource(&DataSource1);

    connect(PageControl1, &QTabWidget::currentChanged, this,
            guarded(this, [this](int) { PageControl1Change(PageControl1); }));
    connect(SpeedButton1, &QToolButton::clicked, this,
            guarded(this, [this](bool) { SpeedButton1Click(SpeedButton1); }));
    connect(SpeedButton2, &QToolButton::clicked, this,
            guarded(this, [this](bool) { SpeedButton2Click(SpeedButton2); }));
    connect(SpeedButton3, &QToolButton::clicked, this,
            guarded(this, [this](bool) { SpeedButton3Click(SpeedButton3); }));

    // The window is complete; an error here is shown and start-up goes on.
    runGuarded(this, [this] { FormCreate(this); });
}

TFormKelvara::~TFormKelvara() = default;

int TFormKelvara::activeTabIndex() const { return PageControl1->currentIndex(); }

QString TFormKelvara::dateText() const { return MaskEdit1->maskedText(); }

bool TFormKelvara::exportColumnTitle() const { return CheckBox1->isChecked(); }

void TFormKelvara::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown by the program, not restored by the window system.
    if (!event->spontaneous()) runGuarded(this, [this] { FormShow(this); });
}

void TFormKelvara::openCurrentTable(const QString& commandText) {
    ADODataSet1.close();
    ADODataSet1.setCommandText(commandText);
    ADODataSet1.open();
}

void TFormKelvara::FormCreate(QObject*) {
    MaskEdit1->setText(formatDateBoxDate(QDate::currentDate(), regional_));
    ADOConnection1.close();
    // The executable's folder, never the working directory.
    const QString folder = QFileInfo(programFolder_).absoluteFilePath() + u'/';
    ADOConnection1.setConnectionString(QStringLiteral("FILE NAME=") + folder +
                                       QStringLiteral("dblink.udl"));
    ADOConnection1.open();
}

void TFormKelvara::FormShow(QObject*) {
    switch (activeTabIndex()) {
        case 0:
            openCurrentTable(QStringLiteral("select * from item "));
            break;
        case 1:
            openCurrentTable(QStringLiteral("select * from shop "));
            break;
        default:
            break;
    }
}

void TFormKelvara::PageControl1Change(QObject*) {
    switch (activeTabIndex()) {
        case 0:
            openCurrentTable(QStringLiteral("select * from ITEM "));
            break;
        case 1:
            openCurrentTable(QStringLiteral("select * from shop "));
            break;
        case 2:
            openCurrentTable(QStringLiteral("select * from [order] "));
            break;
        default:
            break;
    }
}

void TFormKelvara::SpeedButton1Click(QObject*) {}

void TFormKelvara::SpeedButton2Click(QObject*) {}

void TFormKelvara::SpeedButton3Click(QObject*) {}

}  // namespace kelvara
