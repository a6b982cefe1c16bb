#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <functional>

#include "text/Regional.h"

namespace kelvara {

class Clock;
class PackingDataSet;
class ProgressDisplay;

// The folder the packing line takes its input from, on its Windows machines.
inline constexpr QStringView kPackingLineInputFolder = u"D:\\Orlimba\\Data\\Input\\";

// "Item", "Shop" or "Order" for tab 0, 1 or 2, the local time as "YYYYMMDDHHNNSS" and ".TXT";
// empty for any other tab index (no active tab).
QString exportFileName(int tabIndex, const QDateTime& startedAt);
// Whether name has the form of exportFileName's names.
bool isExportFileName(QStringView name);

// kPackingLineInputFolder on this machine, ending in "/", when kelvara.ini in programFolder maps
// its drive and the folder there is an existing directory; otherwise empty.
QString packingLineInputFolder(const QString& programFolder);

// The folder export files go to, ending in "/": the packing line's input folder when it exists,
// otherwise "txt/" in programFolder (made absolute), which is neither tested nor created.
QString exportFolder(const QString& programFolder);

// Walks the current packing table into the text of an export file and hands it on to writePiece
// in pieces as it goes, in order: the header line when withHeader, then one line per row from the
// first, each ending in CR LF. The columns are the first one, whatever its kind, and every later
// one that is not a memo column; values are joined by ","; a value (or column name) holding a
// comma, CR or LF, or beginning with a double quote, is put in double quotes with its own double
// quotes doubled, so that it stays one field of one line; every other value is written as it
// stands.
// The walk suspends the table's display updates (resumed also on an error), saves a changed row
// left in edit (an unchanged one is abandoned), sets the progress maximum to the row count and
// raises the position by one per row from where it stands; it leaves the table on its last row
// with eof set. A closed table throws "List index out of bounds (0)" before anything changes.
void exportText(PackingDataSet& table, bool withHeader, ProgressDisplay& progress,
                const RegionalSettings& regional,
                const std::function<void(QByteArrayView)>& writePiece);

// The save command (SpeedButton2Click): names the file after tabIndex and the clock, read once at
// the start, walks the current packing table through exportText into a FileInOnePiece in
// exportFolder(programFolder); returns the full path written. Errors as exportText and
// FileInOnePiece, the file's after the walk. First removes the temporary files of export files
// that killed exports left there (FileInOnePiece::removeAbandonedTemporaries). An empty name (no
// active tab) ends in the creation error after the walk.
QString exportCurrentTable(int tabIndex, PackingDataSet& table, bool withHeader,
                           ProgressDisplay& progress, const QString& programFolder,
                           const Clock& clock, const RegionalSettings& regional);

}  // namespace kelvara
