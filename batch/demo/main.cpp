#include <QCoreApplication>
#include <QTextStream>

#include "batch/DemoData.h"
#include "batch/ProgramFolder.h"
#include "db/erp/EngineLockFolder.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace {

const char kUsage[] = "usage: kelvara-demo-data [[--folder] DIR]\n";

}  // namespace

// kelvara-demo-data [[--folder] DIR]: lays out the default data in the program folder that
// kelvara would use, or in DIR, made when missing.
int main(int argc, char** argv) {
    // The same lock folder as kelvara's, which opens the ERP database laid out here.
    kelvara::useOwnEngineLockFolder();
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.contains(QStringLiteral("--help"))) {
        out << kUsage;
        return 0;
    }
    // "--folder DIR" as kelvara takes it, or DIR alone.
    if (arguments.size() == 2 && arguments.front() == u"--folder") arguments.removeFirst();
    if (arguments.size() > 1 || (arguments.size() == 1 && (arguments.front().isEmpty() ||
                                                           arguments.front().startsWith(u"--")))) {
        err << kUsage;
        return 2;
    }
    try {
        const QString folder =
            kelvara::programFolder(arguments.value(0), QCoreApplication::applicationDirPath());
        kelvara::layOutDemoData(folder);
        out << folder << '\n';
    } catch (const kelvara::Error& error) {
        err << kelvara::printableText(error.message()) << '\n';
        return 1;
    }
    return 0;
}
