#include <exception>

#include "db/packing/PackingDataSet.h"
#include "util/Error.h"

// Batching posts into transactions: PackingDataSet::PostBatch.
namespace kelvara {

PackingDataSet::PostBatch::PostBatch(PackingDataSet& dataSet, int maxOpenMilliseconds)
    : dataSet_(dataSet), uncaught_(std::uncaught_exceptions()) {
    dataSet_.transactions_.beginBatch(maxOpenMilliseconds);
}

PackingDataSet::PostBatch::~PostBatch() noexcept(false) {
    if (!dataSet_.transactions_.endBatch()) {
        return;
    }
    if (!dataSet_.controlsDisabled()) {
        emit dataSet_.postBatchEnded();
    }
    if (std::uncaught_exceptions() > uncaught_) {
        // Unwinding an error: the commit stores what was posted before it. A commit that fails
        // here has rolled its transaction back, held rows with it, and gives way to the error in
        // flight, which is the one reported; what was posted before is then not stored either.
        try {
            dataSet_.commitPending();
        } catch (const Error&) {
            dataSet_.transactions_.rollback();
        }
        return;
    }
    dataSet_.commitPending();
}

void PackingDataSet::commitPending() { transactions_.commit(); }

}  // namespace kelvara
