#include "db/packing/PackingDataSet.h"

// The notices the data set sends its grids and navigator, and their holding off.
namespace kelvara {

void PackingDataSet::noteChanged() {
    // Observers read the buffer when they repaint: one notice per edit is enough, and an import
    // setting ninety-six columns a row would otherwise send ninety-six.
    const bool first = !modified_;
    modified_ = true;
    if (first && !controlsDisabled()) emit rowChanged(current_);
}

void PackingDataSet::disableControls() { ++disableCount_; }

void PackingDataSet::enableControls() {
    if (disableCount_ > 0 && --disableCount_ == 0) {
        notifyReset();
    }
}

void PackingDataSet::notifyReset() {
    if (!controlsDisabled()) {
        emit reset();
        emit currentChanged(current_);
        emit stateChanged(state_);
    }
}

}  // namespace kelvara
