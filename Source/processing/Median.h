#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

/** The one median of the Dynamics model and the punch corridors. Any thread; touches nothing but
    its argument. */
namespace zorvi::processing
{
/** Sorted ascending, the middle value of an odd count or the mean of the two middle values of an
    even count, in single precision. Values that are not finite are left out first, so a NaN never
    reaches the sort; a list with nothing finite gives 0. */
inline float medianOf (std::vector<float> values)
{
    values.erase (std::remove_if (values.begin(), values.end(), [] (float v) { return ! std::isfinite (v); }), values.end());
    if (values.empty())
        return 0.0f;
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return (n % 2) == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5f;
}

/** 1.4826 x the median of the absolute deviations from the median. */
inline float robustSpreadOf (const std::vector<float>& values)
{
    const float centre = medianOf (values);
    std::vector<float> deviations;
    deviations.reserve (values.size());
    for (const float v : values)
        deviations.push_back (std::abs (v - centre));
    return 1.4826f * medianOf (std::move (deviations));
}
} // namespace zorvi::processing
