/*
 * Rounds the start up and the end down to 2 MiB boundaries: a 6 MiB range starting at 1 MiB
 * advises only the 4 MiB from 2 MiB to 6 MiB.
 */
#include "util/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelvara {

void adviseHugePages(char* data, qsizetype size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + static_cast<std::uintptr_t>(size)) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace kelvara
