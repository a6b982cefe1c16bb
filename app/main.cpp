#include <QApplication>

#include "app/FrmKelvara.h"
#include "app/Startup.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const std::unique_ptr<QWidget> FormKelvara =
        kelvara::buildMainWindow([] { return std::make_unique<kelvara::TFormKelvara>(); });
    if (!FormKelvara) return 1;
    FormKelvara->show();  // runs FormShow
    return application.exec();
}
