// The live waveform's traces and their shadow, rasterised by the program's own code (see
// LiveTraces.h).

#include "ui/editor/LiveTraces.h"
#include "ui/editor/PaintCache.h"
#include "ui/editor/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace zorvi::ui
{
namespace
{
// The bounds of both traces' points in the context's units (none without points).
juce::Rectangle<float> pointBounds (const LiveTracePoints& points)
{
    if (points.x.empty())
        return {};
    const auto [left, right] = std::minmax_element (points.x.begin(), points.x.end());
    const float top = *std::min_element (points.upperY.begin(), points.upperY.end());
    const float bottom = *std::max_element (points.lowerY.begin(), points.lowerY.end());
    // The upper trace lies above the centre line and the lower one below it, but a caller may give
    // either anywhere: take both.
    const float top2 = *std::min_element (points.lowerY.begin(), points.lowerY.end());
    const float bottom2 = *std::max_element (points.upperY.begin(), points.upperY.end());
    return juce::Rectangle<float>::leftTopRightBottom (*left, std::min (top, top2), *right, std::max (bottom, bottom2));
}

#if defined(__x86_64__) || defined(__i386__)
const bool hasAvx2 = processorHasAvx2();

// A narrow segment's rows (see addSegment) eight pixels at a time where the processor has AVX2:
// four columns of two rows where the segment's columns are at most four, else eight columns of
// one row. Each pixel by the same operations in the same order as addSegment's four-column step
// (to the same values); pixels outside the columns [left, right) or the rows [top, bottom) are
// left as they are. The caller sees that `left` plus the lanes' columns fits in the row.
__attribute__ ((target ("avx2"))) void addNarrowRowsAvx2 (juce::Image::BitmapData& pixels, std::vector<std::pair<int, int>>& spans, int top,
                                                          int bottom, int left, int right, float ax, float ay, float dx, float dy,
                                                          float inverse, float r, float reachSquared, float innerSquared)
{
    const bool pairs = right - left <= 4;
    const __m256i columnLanes = pairs ? _mm256_setr_epi32 (0, 1, 2, 3, 0, 1, 2, 3) : _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i rowLanes = pairs ? _mm256_setr_epi32 (0, 0, 0, 0, 1, 1, 1, 1) : _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32 (255);
    const __m256 half = _mm256_set1_ps (0.5f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps (1.0f), fullScale = _mm256_set1_ps (255.0f);
    const __m256 originX = _mm256_set1_ps (ax), originY = _mm256_set1_ps (ay), stepX = _mm256_set1_ps (dx), stepY = _mm256_set1_ps (dy),
                 inverseLength = _mm256_set1_ps (inverse);
    const __m256 radius = _mm256_set1_ps (r), negativeRadius = _mm256_set1_ps (-r), reachLimit = _mm256_set1_ps (reachSquared),
                 innerLimit = _mm256_set1_ps (innerSquared);
    const __m256i columns = _mm256_add_epi32 (_mm256_set1_epi32 (left), columnLanes);
    const __m256i inColumns = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (right), columns);
    // Each lane's x, less the segment's start: the same on every row.
    const __m256 cx = _mm256_sub_ps (_mm256_add_ps (_mm256_cvtepi32_ps (columns), half), originX);
    const int rowsPerStep = pairs ? 2 : 1;
    // Takes the larger of each pixel's value and the lanes' over `bytes` columns from `left`, and
    // grows the row's span to the lanes' coloured columns (bits of `coloured`).
    const auto merge = [&pixels, &spans, left] (int y, unsigned long long values, int coloured, std::size_t bytes) {
        if (coloured == 0)
            return;
        juce::uint8* row = pixels.getLinePointer (y) + left;
        unsigned long long below = 0;
        std::memcpy (&below, row, bytes);
        const auto merged = (unsigned long long) _mm_cvtsi128_si64 (_mm_max_epu8 (_mm_cvtsi64_si128 ((long long) below), _mm_cvtsi64_si128 ((long long) values)));
        std::memcpy (row, &merged, bytes);
        auto& span = spans[(size_t) y];
        span.first = std::min (span.first, left + __builtin_ctz ((unsigned) coloured));
        span.second = std::max (span.second, left + 32 - __builtin_clz ((unsigned) coloured));
    };
    for (int y = top; y < bottom; y += rowsPerStep)
    {
        // Each lane's row centre, less the segment's start, worked out as one row's alone.
        const __m256 cy = _mm256_sub_ps (_mm256_add_ps (_mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (y), rowLanes)), half), originY);
        const __m256 along = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (cx, stepX), _mm256_mul_ps (cy, stepY)), inverseLength);
        const __m256 t = _mm256_min_ps (_mm256_max_ps (along, zero), one);
        const __m256 ex = _mm256_sub_ps (cx, _mm256_mul_ps (t, stepX)), ey = _mm256_sub_ps (cy, _mm256_mul_ps (t, stepY));
        const __m256 distanceSquared = _mm256_add_ps (_mm256_mul_ps (ex, ex), _mm256_mul_ps (ey, ey));
        const __m256 distance = _mm256_sqrt_ps (distanceSquared);
        const __m256 covered = _mm256_sub_ps (_mm256_min_ps (_mm256_add_ps (distance, half), radius), _mm256_max_ps (_mm256_sub_ps (distance, half), negativeRadius));
        const __m256i edgeValue = _mm256_cvttps_epi32 (_mm256_add_ps (_mm256_mul_ps (covered, fullScale), half));
        const __m256i onEdge = _mm256_castps_si256 (_mm256_cmp_ps (distanceSquared, innerLimit, _CMP_GT_OQ));
        const __m256i within = _mm256_and_si256 (_mm256_castps_si256 (_mm256_cmp_ps (distanceSquared, reachLimit, _CMP_LT_OQ)), inColumns);
        const __m256i value32 = _mm256_and_si256 (within, _mm256_or_si256 (_mm256_and_si256 (onEdge, edgeValue), _mm256_andnot_si256 (onEdge, opaque)));
        // Saturating packs: the value held to 0..255, lanes in order.
        const __m128i packed = _mm_packs_epi32 (_mm256_castsi256_si128 (value32), _mm256_extracti128_si256 (value32, 1));
        const __m128i value8 = _mm_packus_epi16 (packed, packed);
        const int coloured = _mm_movemask_epi8 (_mm_cmpgt_epi8 (_mm_min_epu8 (value8, _mm_set1_epi8 (1)), _mm_setzero_si128())) & 0xff;
        if (coloured == 0)
            continue;
        const auto values = (unsigned long long) _mm_cvtsi128_si64 (value8);
        if (! pairs)
        {
            merge (y, values, coloured, 8);
            continue;
        }
        merge (y, values & 0xffffffffull, coloured & 0xf, 4);
        if (y + 1 < bottom)
            merge (y + 1, values >> 32, coloured >> 4, 4);
    }
}
#endif

// One segment's stroke (a capsule of half-width r round a to b) added to the mask: each pixel
// within reach takes the part of its width, across the segment at its nearest point, that the
// stroke covers, where that is more than it holds. Each row visits only the columns the capsule
// can reach there (the segment's own stretch within reach of the row, grown by the reach), and
// `spans` grows to hold every pixel coloured.
// With `withAvx2` (only in code compiled for AVX2), narrow segments take addNarrowRowsAvx2.
template <bool withAvx2>
__attribute__ ((always_inline)) inline void addSegment (juce::Image::BitmapData& pixels, std::vector<std::pair<int, int>>& spans, float ax, float ay,
                                                        float bx, float by, float r)
{
    const float reach = r + 0.5f;
    const int top = std::max (0, (int) std::floor (std::min (ay, by) - reach));
    const int bottom = std::min (pixels.height, (int) std::ceil (std::max (ay, by) + reach));
    if (top >= bottom)
        return;
    const float dx = bx - ax, dy = by - ay;
    const float lengthSquared = dx * dx + dy * dy;
    const float inverse = lengthSquared > 1.0e-12f ? 1.0f / lengthSquared : 0.0f;
    const float reachSquared = reach * reach;
    const float inner = r - 0.5f, innerSquared = inner > 0.0f ? inner * inner : -1.0f;
    const float inverseDy = std::abs (dy) > 1.0e-6f ? 1.0f / dy : 0.0f;
    // A segment a few pixels wide (a trace's points lie about a pixel apart) takes the columns its
    // whole stretch reaches on every row: working out each row's own stretch would cost more than
    // the columns it leaves out, whose pixels lie beyond reach and take nothing either way.
    const float wholeLeft = std::min (ax, bx) - reach, wholeRight = std::max (ax, bx) + reach;
    const bool narrow = wholeRight - wholeLeft <= 8.0f;
    const int narrowLeft = std::max (0, (int) std::ceil (wholeLeft - 0.5f));
    const int narrowRight = std::min (pixels.width, (int) std::floor (wholeRight - 0.5f) + 1);
#if defined(__SSE2__)
    const __m128i lanes = _mm_set_epi32 (3, 2, 1, 0), opaque = _mm_set1_epi32 (255);
    const __m128 half = _mm_set1_ps (0.5f), zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), fullScale = _mm_set1_ps (255.0f);
    const __m128 originX = _mm_set1_ps (ax), stepX = _mm_set1_ps (dx), stepY = _mm_set1_ps (dy), inverseLength = _mm_set1_ps (inverse);
    const __m128 radius = _mm_set1_ps (r), negativeRadius = _mm_set1_ps (-r), reachLimit = _mm_set1_ps (reachSquared),
                 innerLimit = _mm_set1_ps (innerSquared);
#endif
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (withAvx2)
    {
        if (narrow && narrowLeft < narrowRight && narrowLeft + (narrowRight - narrowLeft <= 4 ? 4 : 8) <= pixels.width
            && narrowRight - narrowLeft <= 8)
        {
            addNarrowRowsAvx2 (pixels, spans, top, bottom, narrowLeft, narrowRight, ax, ay, dx, dy, inverse, r, reachSquared, innerSquared);
            return;
        }
    }
#endif
    for (int y = top; y < bottom; ++y)
    {
        const float cy = (float) y + 0.5f - ay;
        int left = narrowLeft, right = narrowRight;
        if (! narrow)
        {
            // The stretch of the segment within reach of the row's centre, in x.
            float tLow = 0.0f, tHigh = 1.0f;
            if (inverseDy != 0.0f)
            {
                tLow = (cy - reach) * inverseDy;
                tHigh = (cy + reach) * inverseDy;
                if (tLow > tHigh)
                    std::swap (tLow, tHigh);
                tLow = std::max (tLow, 0.0f);
                tHigh = std::min (tHigh, 1.0f);
                if (tLow > tHigh)
                    continue;
            }
            const float xLow = ax + std::min (tLow * dx, tHigh * dx) - reach, xHigh = ax + std::max (tLow * dx, tHigh * dx) + reach;
            left = std::max (0, (int) std::ceil (xLow - 0.5f));
            right = std::min (pixels.width, (int) std::floor (xHigh - 0.5f) + 1);
        }
        juce::uint8* row = pixels.getLinePointer (y);
        int first = right, last = left - 1;
        int x = left;
#if defined(__SSE2__)
        // Four columns at a time, by the same operations in the same order as the columns one by
        // one below (to the same values); columns from `right` on are left out.
        {
            const __m128 rowY = _mm_set1_ps (cy), rowYAlong = _mm_set1_ps (cy * dy);
            for (; x < right && x + 4 <= pixels.width; x += 4)
            {
                const __m128 cx = _mm_sub_ps (_mm_add_ps (_mm_cvtepi32_ps (_mm_add_epi32 (_mm_set1_epi32 (x), lanes)), half), originX);
                const __m128 along = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (cx, stepX), rowYAlong), inverseLength);
                const __m128 t = _mm_min_ps (_mm_max_ps (along, zero), one);
                const __m128 ex = _mm_sub_ps (cx, _mm_mul_ps (t, stepX)), ey = _mm_sub_ps (rowY, _mm_mul_ps (t, stepY));
                const __m128 distanceSquared = _mm_add_ps (_mm_mul_ps (ex, ex), _mm_mul_ps (ey, ey));
                const __m128 distance = _mm_sqrt_ps (distanceSquared);
                const __m128 covered = _mm_sub_ps (_mm_min_ps (_mm_add_ps (distance, half), radius), _mm_max_ps (_mm_sub_ps (distance, half), negativeRadius));
                const __m128i edgeValue = _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (covered, fullScale), half));
                const __m128i onEdge = _mm_castps_si128 (_mm_cmpgt_ps (distanceSquared, innerLimit));
                const __m128i within = _mm_and_si128 (_mm_castps_si128 (_mm_cmplt_ps (distanceSquared, reachLimit)),
                                                      _mm_cmplt_epi32 (_mm_add_epi32 (_mm_set1_epi32 (x), lanes), _mm_set1_epi32 (right)));
                const __m128i value32 = _mm_and_si128 (within, _mm_or_si128 (_mm_and_si128 (onEdge, edgeValue), _mm_andnot_si128 (onEdge, opaque)));
                // Saturating packs: the value held to 0..255, as one by one.
                const __m128i packed = _mm_packs_epi32 (value32, value32), value8 = _mm_packus_epi16 (packed, packed);
                const int coloured = _mm_movemask_epi8 (_mm_cmpgt_epi8 (_mm_min_epu8 (value8, _mm_set1_epi8 (1)), _mm_setzero_si128())) & 0xf;
                if (coloured == 0)
                    continue;
                juce::uint32 below;
                std::memcpy (&below, row + x, sizeof (below));
                const juce::uint32 merged = (juce::uint32) _mm_cvtsi128_si32 (_mm_max_epu8 (_mm_cvtsi32_si128 ((int) below), value8));
                std::memcpy (row + x, &merged, sizeof (merged));
                first = std::min (first, x + __builtin_ctz ((unsigned) coloured));
                last = x + 31 - __builtin_clz ((unsigned) coloured);
            }
        }
#endif
        for (; x < right; ++x)
        {
            const float cx = (float) x + 0.5f - ax;
            const float t = juce::jlimit (0.0f, 1.0f, (cx * dx + cy * dy) * inverse);
            const float ex = cx - t * dx, ey = cy - t * dy;
            const float distanceSquared = ex * ex + ey * ey;
            if (distanceSquared >= reachSquared)
                continue;
            juce::uint8 value = 255;
            if (distanceSquared > innerSquared)
            {
                const float distance = std::sqrt (distanceSquared);
                const float covered = std::min (distance + 0.5f, r) - std::max (distance - 0.5f, -r);
                value = (juce::uint8) juce::jlimit (0, 255, (int) (covered * 255.0f + 0.5f));
            }
            if (value == 0)
                continue;
            row[x] = std::max (row[x], value);
            first = std::min (first, x);
            last = x;
        }
        if (first <= last)
        {
            auto& span = spans[(size_t) y];
            span.first = std::min (span.first, first);
            span.second = std::max (span.second, last + 1);
        }
    }
}

// Every segment of one trace's lines (points scaled by `scale`, less the mask's origin) added to
// the mask, but those that join the last point of a line to the first of the next.
template <bool withAvx2>
__attribute__ ((always_inline)) inline void addSegments (juce::Image::BitmapData& pixels, std::vector<std::pair<int, int>>& spans,
                                                         const LiveTracePoints& points, const std::vector<float>& ys, float scale, float ox,
                                                         float oy, float r)
{
    const int count = (int) points.x.size();
    size_t nextStart = 0;
    for (int i = 0; i + 1 < count; ++i)
    {
        while (nextStart < points.starts.size() && points.starts[nextStart] <= i)
            ++nextStart;
        if (nextStart < points.starts.size() && points.starts[nextStart] == i + 1)
            continue; // the next point starts another line
        addSegment<withAvx2> (pixels, spans, points.x[(size_t) i] * scale - ox, ys[(size_t) i] * scale - oy, points.x[(size_t) i + 1] * scale - ox,
                    ys[(size_t) i + 1] * scale - oy, r);
    }
}

void addSegmentsPortable (juce::Image::BitmapData& pixels, std::vector<std::pair<int, int>>& spans, const LiveTracePoints& points,
                          const std::vector<float>& ys, float scale, float ox, float oy, float r)
{
    addSegments<false> (pixels, spans, points, ys, scale, ox, oy, r);
}

#if defined(__x86_64__) || defined(__i386__)
// The same operations on the same values where the processor has AVX2 (no fused multiply-add, so
// every product is rounded as above), narrow segments eight pixels at a time: each segment's
// bounds round to whole pixels in single instructions rather than in the dozen that plain SSE2
// takes for each, four of them per segment, and the narrow rows' constants are set up once.
__attribute__ ((target ("avx2"), flatten)) void addSegmentsAvx2 (juce::Image::BitmapData& pixels, std::vector<std::pair<int, int>>& spans,
                                                        const LiveTracePoints& points, const std::vector<float>& ys, float scale, float ox,
                                                        float oy, float r)
{
    addSegments<true> (pixels, spans, points, ys, scale, ox, oy, r);
}
#endif
} // namespace

void TraceCoverage::reset (juce::Rectangle<int> newArea)
{
    // The mask is left all zero, whatever area comes next.
    if (mask.isValid())
        clearSpans();
    area = newArea;
    if (area.isEmpty())
    {
        spans.clear();
        return;
    }
    if (! mask.isValid() || mask.getWidth() != area.getWidth() || mask.getHeight() != area.getHeight())
        mask = juce::Image (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    spans.assign ((size_t) area.getHeight(), { area.getWidth(), 0 });
}

void TraceCoverage::markWhollyColoured()
{
    std::fill (spans.begin(), spans.end(), std::pair<int, int> (0, area.getWidth()));
}

void TraceCoverage::clearSpans()
{
    juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height && y < (int) spans.size(); ++y)
    {
        const int first = std::max (0, spans[(size_t) y].first), end = std::min (pixels.width, spans[(size_t) y].second);
        if (first < end)
            std::fill (pixels.getLinePointer (y) + first, pixels.getLinePointer (y) + end, (juce::uint8) 0);
    }
}

void TraceCoverage::addMaximumOf (const TraceCoverage& a, const TraceCoverage& b)
{
    // Both sources cover the same area; each row's coloured columns are taken over.
    if (area.isEmpty() || a.area != b.area)
        return;
    juce::Image::BitmapData to (mask, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData first (a.mask, juce::Image::BitmapData::readOnly), second (b.mask, juce::Image::BitmapData::readOnly);
    const auto shared = area.getIntersection (a.area);
    for (int y = shared.getY(); y < shared.getBottom(); ++y)
    {
        const auto& spanA = a.spans[(size_t) (y - a.area.getY())];
        const auto& spanB = b.spans[(size_t) (y - b.area.getY())];
        const int left = std::max (shared.getX(), a.area.getX() + std::min (spanA.first, spanB.first));
        const int right = std::min (shared.getRight(), a.area.getX() + std::max (spanA.second, spanB.second));
        if (left >= right)
            continue;
        const juce::uint8* fromA = first.getLinePointer (y - a.area.getY()) + (left - a.area.getX());
        const juce::uint8* fromB = second.getLinePointer (y - b.area.getY()) + (left - b.area.getX());
        juce::uint8* out = to.getLinePointer (y - area.getY()) + (left - area.getX());
        for (int i = 0; i < right - left; ++i)
            out[i] = std::max (out[i], std::max (fromA[i], fromB[i]));
        auto& span = spans[(size_t) (y - area.getY())];
        span.first = std::min (span.first, left - area.getX());
        span.second = std::max (span.second, right - area.getX());
    }
}

void TraceCoverage::addStroke (const LiveTracePoints& points, bool upper, float width, float scale)
{
    if (area.isEmpty())
        return;
    juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readWrite);
    const auto& ys = upper ? points.upperY : points.lowerY;
    const float r = 0.5f * width * scale;
    const float ox = (float) area.getX(), oy = (float) area.getY();
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2)
    {
        addSegmentsAvx2 (pixels, spans, points, ys, scale, ox, oy, r);
        return;
    }
#endif
    addSegmentsPortable (pixels, spans, points, ys, scale, ox, oy, r);
}

namespace
{
// Kept between frames for their storage. Message thread only.
struct TraceMasks
{
    TraceCoverage shadow, lower, upper;
};

TraceMasks& traceMasks()
{
    static TraceMasks masks;
    return masks;
}

// Fills a mask made at the context's pixel scale with a colour, its pixel (0, 0) at `origin` in
// those pixels.
void fillAtPixels (juce::Graphics& g, const TraceCoverage& coverage, float scale, juce::Colour colour)
{
    const juce::Graphics::ScopedSaveState saved (g);
    if (scale != 1.0f)
        g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setColour (colour);
    if (! fillMaskSpansStraight (g, coverage.image(), coverage.origin(), coverage.rowSpans()))
        g.drawImageAt (coverage.image(), coverage.origin().x, coverage.origin().y, true);
}
} // namespace

bool drawLiveTraces (juce::Graphics& g, const LiveTracePoints& points, const LiveTraceLook& look)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (scale != 1.0f && scale != 2.0f)
        return false;
    if (points.x.size() < 2)
        return true;
    auto& masks = traceMasks();
    const auto bounds = pointBounds (points);
    const float widest = std::max (look.upperWidth, look.lowerWidth);
    const auto clip = g.getClipBounds();

    // The strokes, at the context's pixels.
    const auto strokeArea = (bounds * scale)
                                .expanded (0.5f * widest * scale + 1.0f)
                                .getSmallestIntegerContainer()
                                .getIntersection ((clip.toFloat() * scale).getSmallestIntegerContainer());
    masks.lower.reset (strokeArea);
    masks.upper.reset (strokeArea);
    masks.lower.addStroke (points, false, look.lowerWidth, scale);
    masks.upper.addStroke (points, true, look.upperWidth, scale);

    // The shadow: cast by both traces as they are stroked, in the context's units, over the area
    // the stock shadow's mask takes (the strokes' bounds grown by the radius and one, within the
    // clip grown by as much), then blurred. At 100 % the strokes' own coverage is taken over.
    if (! look.shadow.isTransparent())
    {
        const auto shadowArea = bounds.expanded (0.5f * widest)
                                    .getSmallestIntegerContainer()
                                    .expanded (look.shadowRadius + 1)
                                    .getIntersection (clip.expanded (look.shadowRadius + 1));
        if (shadowArea.getWidth() > 2 && shadowArea.getHeight() > 2)
        {
            masks.shadow.reset (shadowArea);
            if (scale == 1.0f)
            {
                masks.shadow.addMaximumOf (masks.upper, masks.lower);
            }
            else
            {
                masks.shadow.addStroke (points, true, look.upperWidth, 1.0f);
                masks.shadow.addStroke (points, false, look.lowerWidth, 1.0f);
            }
            drawDropShadowOfMask (g, masks.shadow.image(), masks.shadow.origin(), look.shadowRadius, look.shadow);
            // The blur spread the mask's colour over its whole area: it is cleared whole next time.
            masks.shadow.markWhollyColoured();
        }
    }

    if (! strokeArea.isEmpty())
    {
        if (! look.lower.isTransparent())
            fillAtPixels (g, masks.lower, scale, look.lower);
        if (! look.upper.isTransparent())
            fillAtPixels (g, masks.upper, scale, look.upper);
    }
    return true;
}
} // namespace zorvi::ui
