#pragma once

#include <QtGlobal>

namespace kelvara {

// Tens of megabytes written for the first time take a page fault per 4 KiB page, which costs more
// than filling them; huge pages take 512 times fewer. Advises the whole 2 MiB pages inside the
// range. Only advice: a system without them goes on with small pages.
void adviseHugePages(char* data, qsizetype size);

}  // namespace kelvara
