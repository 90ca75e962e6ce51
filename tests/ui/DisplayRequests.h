#pragma once
#include <cstdint>

namespace zorvi::ui::testing
{
/** How many requests the framework's connection to the display server has sent so far (the
    connection's request serial; every question to the server, and every round trip, is one), or 0
    without a display. Message thread. */
std::uint64_t displayRequestsSent();
} // namespace zorvi::ui::testing
