#pragma once

namespace zorvi::ui
{
// Whether the processor takes the paint's 8-pixel AVX2 forms. Checked once, the first time it is
// asked (the check's own table is filled first, so it is also right when asked while the program's
// static objects are being made). Any thread.
bool processorHasAvx2() noexcept;
} // namespace zorvi::ui
