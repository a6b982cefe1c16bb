#include "export/TextExport.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "db/packing/PackingDataSet.h"
#include "export/ColumnText.h"
#include "export/FileInOnePiece.h"
#include "export/ProgressDisplay.h"
#include "util/Clock.h"
#include "util/DriveMap.h"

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

constexpr QStringView kExportFilePrefixes[] = {u"Item", u"Shop", u"Order"};

// The text goes to the file in pieces of about this size, so that an export holds little more
// than the table's rows, however many they are.
constexpr qsizetype kPieceBytes = 1 << 20;

}  // namespace

QString exportFileName(int tabIndex, const QDateTime& startedAt) {
    if (tabIndex < 0 || tabIndex >= static_cast<int>(std::size(kExportFilePrefixes))) return {};
    return kExportFilePrefixes[tabIndex].toString() +
           startedAt.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".TXT");
}

bool isExportFileName(QStringView name) {
    for (const QStringView prefix : kExportFilePrefixes) {
        if (!name.startsWith(prefix)) continue;
        const QStringView stamp = name.sliced(prefix.size());
        return stamp.size() == 14 + 4 && stamp.endsWith(u".TXT") &&
               std::all_of(stamp.begin(), stamp.end() - 4,
                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    }
    return false;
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

void exportText(PackingDataSet& table, bool withHeader, ProgressDisplay& progress,
                const RegionalSettings& regional,
                const std::function<void(QByteArrayView)>& writePiece) {
    const std::vector<ExportedColumn> columns = exportedColumns(table);
    TextBuffer text;
    text.reserve(kPieceBytes + kPieceBytes / 8);
    const auto appendField = [&](qsizetype column, const auto& appendText) {
        if (column != 0) text.append(',');
        const qsizetype start = text.size();
        appendText();
        quoteFieldIfSeparating(text, start);
    };
    if (withHeader) {
        for (const ExportedColumn& column : columns) {
            appendField(column.index, [&] { appendAnsi(text, table.field(column.index).name); });
        }
        text.append(kLineEnd);
    }

    const ControlsDisabled suspended(table);
    // first() saves or abandons a row left in edit, which may change the count.
    table.first();
    progress.setMaximum(table.recordCount());
    while (!table.eof()) {
        for (const ExportedColumn& column : columns) {
            appendField(column.index, [&] {
                appendColumnText(text, column.kind, table.heldValue(column.index), regional);
            });
        }
        text.append(kLineEnd);
        if (text.size() >= kPieceBytes) {
            writePiece(text.view());
            text.clear();
        }
        progress.setPosition(progress.position() + 1);
        table.next();
    }
    if (text.size() > 0) writePiece(text.view());
}

QString exportCurrentTable(int tabIndex, PackingDataSet& table, bool withHeader,
                           ProgressDisplay& progress, const QString& programFolder,
                           const Clock& clock, const RegionalSettings& regional) {
    const QString name = exportFileName(tabIndex, clock.now());
    const QString folder = exportFolder(programFolder);
    // Exports killed before their rename left their temporary files in the polled folder.
    FileInOnePiece::removeAbandonedTemporaries(folder, isExportFileName);
    const QString path = folder + name;
    FileInOnePiece file(path);
    exportText(table, withHeader, progress, regional,
               [&file](QByteArrayView piece) { file.write(piece); });
    file.commit();
    return path;
}

}  // namespace kelvara
