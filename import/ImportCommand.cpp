#include "import/ImportCommand.h"

namespace kelvara {

int runImport(int tabIndex, ImportSources& sources) {
    switch (tabIndex) {
        case 0:
            return importItems(sources);
        case 1:
            return importStores(sources);
        case 2:
            return importOrders(sources);
        default:
            return 0;
    }
}

}  // namespace kelvara
