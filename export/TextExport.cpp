#include "export/TextExport.h"

#include <QDir>
#include <QFileInfo>
#include <iterator>
#include <vector>

#include "db/PackingDataSet.h"
#include "export/ColumnText.h"
#include "export/FileInOnePiece.h"
#include "export/ProgressDisplay.h"
#include "text/Clock.h"
#include "text/DriveMap.h"

namespace kelvara {

namespace {

struct ExportedColumn {
    int index;
    FieldKind kind;
};

// The first column whatever its kind, then every later one that is not a memo column.
// field(0) of a closed table throws "List index out of bounds (0)".
std::vector<ExportedColumn> exportedColumns(const PackingDataSet& table) {
    std::vector<ExportedColumn> columns{{0, table.field(0).kind}};
    for (int i = 1; i < table.fieldCount(); ++i) {
        if (table.field(i).kind != FieldKind::Memo) columns.push_back({i, table.field(i).kind});
    }
    return columns;
}

// Resumes the display updates however the walk ends.
class ControlsDisabled {
public:
    explicit ControlsDisabled(PackingDataSet& table) : table_(table) { table_.disableControls(); }
    ~ControlsDisabled() { table_.enableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    PackingDataSet& table_;
};

constexpr QByteArrayView kLineEnd("\r\n");

}  // namespace

QString exportFileName(int tabIndex, const QDateTime& startedAt) {
    static constexpr QStringView kPrefixes[] = {u"Item", u"Shop", u"Order"};
    if (tabIndex < 0 || tabIndex >= static_cast<int>(std::size(kPrefixes))) return {};
    return kPrefixes[tabIndex].toString() + startedAt.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QStringLiteral(".TXT");
}

QString packingLineInputFolder(const QString& programFolder) {
    // An unmapped drive D: counts as a missing one, and so the folder as absent.
    const QString folder =
        DriveMap::read(programFolder).localPath(kPackingLineInputFolder, programFolder);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString exportFolder(const QString& programFolder) {
    if (QString input = packingLineInputFolder(programFolder); !input.isEmpty()) return input;
    return QDir(programFolder).absoluteFilePath(QStringLiteral("txt")) + u'/';
}

QByteArray exportText(PackingDataSet& table, bool withHeader, ProgressDisplay& progress,
                      const RegionalSettings& regional) {
    const std::vector<ExportedColumn> columns = exportedColumns(table);
    TextBuffer text;
    if (withHeader) {
        for (const ExportedColumn& column : columns) {
            if (column.index != 0) text.append(',');
            appendAnsi(text, table.field(column.index).name);
        }
        text.append(kLineEnd);
    }

    const ControlsDisabled suspended(table);
    // first() saves or abandons a row left in edit, which may change the count.
    table.first();
    const int rows = table.recordCount();
    progress.setMaximum(rows);
    const qsizetype linesStart = text.size();
    for (qsizetype row = 0; !table.eof(); ++row) {
        for (const ExportedColumn& column : columns) {
            if (column.index != 0) text.append(',');
            appendColumnText(text, column.kind, table.heldValue(column.index), regional);
        }
        text.append(kLineEnd);
        if ((row & (row + 1)) == 0) {
            // One buffer for the whole text, moved as seldom as may be: at row 1, 2, 4, 8, ...
            // the lines so far tell what all of them will take.
            const qsizetype lines = text.size() - linesStart;
            text.reserve(linesStart + lines * rows / (row + 1) * 9 / 8);
        }
        progress.setPosition(progress.position() + 1);
        table.next();
    }
    return text.take();
}

QString exportCurrentTable(int tabIndex, PackingDataSet& table, bool withHeader,
                           ProgressDisplay& progress, const QString& programFolder,
                           const Clock& clock, const RegionalSettings& regional) {
    const QString name = exportFileName(tabIndex, clock.now());
    const QString path = exportFolder(programFolder) + name;
    writeFileInOnePiece(path, exportText(table, withHeader, progress, regional));
    return path;
}

}  // namespace kelvara
