/*
 * Asks the processor once whether it has AVX2 and keeps the answer; on other architectures the
 * answer is false.
 */
#include "ui/editor/ProcessorFeatures.h"

namespace zorvi::ui
{
bool processorHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return hasAvx2;
#else
    return false;
#endif
}
} // namespace zorvi::ui
