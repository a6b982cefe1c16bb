#include "app/FrmKelvara.h"

#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QProgressBar>
#include <QShowEvent>
#include <algorithm>

#include "app/EventGuard.h"
#include "app/MessageBox.h"
#include "app/WaitCursor.h"
#include "app/WindowPlacement.h"
#include "batch/Tabs.h"
#include "export/ClearTable.h"
#include "export/ProgressDisplay.h"
#include "export/TextExport.h"
#include "import/ImportCommand.h"
#include "ui_FrmKelvara.h"

namespace kelvara {

namespace {

// Repainting the bar for every row would cost the export more than writing the row; the bar is
// told only when it would show another whole percent, and where the walk ended.
class ProgressBarDisplay final : public ProgressDisplay {
public:
    explicit ProgressBarDisplay(QProgressBar& bar)
        : bar_(bar), position_(bar.value()), shown_(position_) {}
    ~ProgressBarDisplay() override { show(position_); }
    // Every walk starts from an empty bar and ends with it full. Qt shows a maximum of 0 as a
    // busy indicator that animates for ever, so an empty walk leaves the bar empty and idle.
    void setMaximum(int maximum) override {
        bar_.setRange(0, std::max(maximum, 1));
        bar_.setValue(0);
        position_ = shown_ = 0;
    }
    int position() const override { return position_; }
    void setPosition(int position) override {
        position_ = position;
        if (position >= bar_.maximum() || percent(position) != percent(shown_)) show(position);
    }

private:
    qint64 percent(int position) const {
        const qint64 span = qint64(bar_.maximum()) - bar_.minimum();
        return span > 0 ? (qint64(position) - bar_.minimum()) * 100 / span : 0;
    }
    void show(int position) {
        if (position != shown_) {
            bar_.setValue(position);
            shown_ = position;
        }
    }

    QProgressBar& bar_;
    int position_;
    int shown_;
};

}  // namespace

TFormKelvara::TFormKelvara(QString programFolder, RegionalSettings regional, const Clock* clock,
                           QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TFormKelvara>()),
      programFolder_(std::move(programFolder)),
      regional_(std::move(regional)),
      clock_(clock ? clock : &systemClock_),
      SQLConnection1(programFolder_),
      ClientDataSet1(SQLConnection1, QStringLiteral("ClientDataSet1"), regional_),
      ADOConnection1(QStringLiteral("ADOConnection1")),
      ADODataSet1(ADOConnection1, QStringLiteral("ADODataSet1")),
      DataSource1(ADODataSet1, regional_),
      SQL_Cust(SQLConnection1, QStringLiteral("SQL_Cust"), regional_) {
    ui->setupUi(this);
    // The place holds the frame; its size is known only once the window has been framed.
    placeUntilFramed(
        *this, [](const QWidget& window) { return frameOnScreenPlace(window, QPoint(264, 162)); });
    // The stand-in for the requested font may be wider: keep the caption whole.
    ui->CheckBox1->resize(std::max(ui->CheckBox1->width(), ui->CheckBox1->sizeHint().width()),
                          ui->CheckBox1->height());
    ui->MaskEdit1->setDateSeparator(regional_.dateSeparator);
    for (DBGrid* grid : {ui->DBGrid1, ui->DBGrid2, ui->DBGrid3}) grid->setDataSource(&DataSource1);
    ui->DBNavigator1->setDataSource(&DataSource1);

    connect(ui->PageControl1, &QTabWidget::currentChanged, this,
            guarded(this, [this](int) { PageControl1Change(ui->PageControl1); }));
    const auto command = [this](QToolButton* button, void (TFormKelvara::*handler)(QObject*)) {
        connect(button, &QToolButton::clicked, this, guarded(this, [this, button, handler](bool) {
                    // Shown at once and for the whole command, however long it waits for the
                    // ERP server; gone before its error box shows.
                    const WaitCursor busy;
                    // A value being typed into a cell is the row's, as if the cell had been left.
                    DataSource1.commitTypedCell();
                    (this->*handler)(button);
                }));
    };
    command(ui->SpeedButton1, &TFormKelvara::SpeedButton1Click);
    command(ui->SpeedButton2, &TFormKelvara::SpeedButton2Click);
    command(ui->SpeedButton3, &TFormKelvara::SpeedButton3Click);

    // The window is complete; an error here is shown and start-up goes on.
    runGuarded(this, [this] { FormCreate(this); });
}

TFormKelvara::~TFormKelvara() {
    if (formShowPending_) QApplication::restoreOverrideCursor();
}

int TFormKelvara::activeTabIndex() const { return ui->PageControl1->currentIndex(); }

QString TFormKelvara::dateText() const { return ui->MaskEdit1->maskedText(); }

QProgressBar* TFormKelvara::progressBar() const { return ui->ProgressBar1; }

bool TFormKelvara::exportColumnTitle() const { return ui->CheckBox1->isChecked(); }

void TFormKelvara::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown by the program, not restored by the window system. Reading a large table takes
    // seconds: the window is on the screen first, showing that it is busy.
    if (event->spontaneous() || formShowPending_) return;
    formShowPending_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TFormKelvara::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // A window is painted once it is framed and mapped: FormShow, after the paint has reached
    // the screen.
    if (formShowPending_)
        QMetaObject::invokeMethod(this, &TFormKelvara::runFormShow, Qt::QueuedConnection);
}

void TFormKelvara::runFormShow() {
    if (!formShowPending_) return;  // a later paint queued it too
    formShowPending_ = false;
    runGuarded(this, [this] {
        // Its error box shows the normal cursor.
        const struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restoreCursor;
        FormShow(this);
    });
}

void TFormKelvara::openCurrentTable(const QString& commandText) {
    ADODataSet1.close();
    ADODataSet1.setCommandText(commandText);
    ADODataSet1.open();
}

void TFormKelvara::FormCreate(QObject*) {
    ui->MaskEdit1->setText(formatDateBoxDate(clock_->now().date(), regional_));
    ADOConnection1.close();
    ADOConnection1.setConnectionString(packingConnectionString(programFolder_));
    // What the database holds is shown and saved even where it cannot be written.
    ADOConnection1.setReadOnlyWhereUnwritable(true);
    ADOConnection1.open();
    if (!ADOConnection1.readOnlyReason().isEmpty())
        MessageBox::showWarning(this, ADOConnection1.readOnlyNotice());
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
    if (const TabTable* table = tabTable(activeTabIndex())) {
        openCurrentTable(table->tabChangeCommandText);
    }
}

void TFormKelvara::SpeedButton1Click(QObject*) {
    ImportSources sources{ClientDataSet1, ADODataSet1, dateText(), *clock_};
    runImport(activeTabIndex(), sources);
}

void TFormKelvara::SpeedButton2Click(QObject*) {
    ProgressBarDisplay progress(*ui->ProgressBar1);
    exportCurrentTable(activeTabIndex(), ADODataSet1, exportColumnTitle(), progress, programFolder_,
                       *clock_, regional_);
}

void TFormKelvara::SpeedButton3Click(QObject*) {
    clearCurrentTable(activeTabIndex(), ADODataSet1, [] {
        // Centred on the screen, not on the window.
        return MessageBox::confirmYesNo(nullptr, kClearConfirmQuestion.toString());
    });
}

}  // namespace kelvara
