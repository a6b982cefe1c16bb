/*
 * Command-line tool that lays out the demo data in the one folder it is given and reports failures
 * on standard error.
 */
#include <QCoreApplication>
#include <QTextStream>

#include "app/DemoData.h"
#include "text/Error.h"

// kelvara-demo-data <folder>: lays out the default data in the program's folder.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    // Exactly one argument after the program name, the folder, is accepted; anything else gets
    // status 2.
    if (arguments.size() != 2) {
        err << "usage: kelvara-demo-data <folder>\n";
        return 2;
    }
    try {
        kelvara::layOutDemoData(arguments.at(1));
    } catch (const kelvara::Error& error) {
        err << error.message() << '\n';
        return 1;
    }
    return 0;
}
