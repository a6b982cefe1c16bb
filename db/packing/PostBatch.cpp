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
        // Unwinding an error: what was posted before it stays stored.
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
