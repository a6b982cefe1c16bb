#pragma once

#include <QStringView>
#include <functional>

namespace kelvara {

class PackingDataSet;

// The confirmation the window asks before clearing: the standard message dialog of the
// confirmation kind, centred on the screen, with the question icon, no help button, "Yes" the
// default button (Enter) and "No" the cancel button (Escape, closing the dialog).
inline constexpr QStringView kClearConfirmTitle = u"Confirm";
inline constexpr QStringView kClearConfirmQuestion = u"確定刪除所有資料. now?";
inline constexpr QStringView kClearConfirmYes = u"&Yes";
inline constexpr QStringView kClearConfirmNo = u"&No";

// Which rows a clear deletes when another program wrote the table since it was read.
enum class ClearRows {
    AsSeen,    // the window's: the rows the operator saw; it stops at the first one changed since
    AsStored,  // the batch mode's: what the table holds once the clear has its write lock
};

// The clear command (SpeedButton3Click): asks confirm (true only for Yes) and then, on tab 0, 1
// or 2, deletes the rows of the current packing table one by one, each its own delete; any other
// tab index deletes nothing, and a closed table counts as empty. A refused delete ends it with
// the data layer's error, the rows deleted before it staying deleted; one refused because of
// another program names the row (its key, or its position for order) and says how many rows were
// deleted before it. Shows no message; returns how many stored rows were deleted (an unsaved new
// row is discarded by the first delete and not counted), for the batch mode's report.
int clearCurrentTable(int tabIndex, PackingDataSet& table, const std::function<bool()>& confirm,
                      ClearRows rows = ClearRows::AsSeen);

}  // namespace kelvara
