#include <QApplication>
#include <QCoreApplication>

#include "app/BatchMode.h"
#include "app/FrmKelvara.h"
#include "app/Startup.h"

int main(int argc, char** argv) {
    // Steps on the command line run without a window, so scheduled runs need no display.
    if (argc > 1) {
        const QCoreApplication application(argc, argv);
        return kelvara::runBatch(QCoreApplication::arguments().mid(1));
    }
    QApplication application(argc, argv);
    const std::unique_ptr<QWidget> FormKelvara =
        kelvara::buildMainWindow([] { return std::make_unique<kelvara::TFormKelvara>(); });
    if (!FormKelvara) return 1;
    FormKelvara->show();  // runs FormShow
    return application.exec();
}
