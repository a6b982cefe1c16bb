#pragma once

#include <QChar>
#include <QStringList>
#include <QStringView>

namespace kelvara {

// How the date box (mask "!0000/99/99") would take a text given for it.
enum class DateBoxText {
    Complete,              // every year digit there
    RequiredDigitMissing,  // the box holds it but refuses it on leaving
    NotHoldable,           // the box cannot hold it: length, separator or characters
};

// Ten characters: four year, the separator, two month, the separator, two day positions; in each
// group blanks stand only ahead of the digits.
DateBoxText checkDateBoxText(QStringView text, QChar dateSeparator);

// Whether the command line (the arguments after the program's name) opens the window: it holds
// nothing, or "--folder DIR" alone. Anything else is for runBatch.
bool opensWindow(const QStringList& arguments);

// The window's commands run from the command line (the arguments after the program's name), in
// order, without a display, stopping at the first error. Returns the exit code: 0 done, 1 a step
// failed (the standard error box's text on standard error), 2 wrong arguments (the usage).
// "--folder DIR", anywhere, names the program folder (programFolder() tells the default).
int runBatch(const QStringList& arguments);

}  // namespace kelvara
