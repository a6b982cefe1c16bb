#pragma once

namespace kelvara {

// What the export needs of a progress bar: the window adapts ProgressBar1 to it, the batch mode
// and the tests give their own. The export sets the maximum to the row count and raises the
// position by one per row from wherever it stands.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual int position() const = 0;
    virtual void setPosition(int position) = 0;
};

}  // namespace kelvara
