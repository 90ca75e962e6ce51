#include "ui/editor/PaintCache.h"
#include "ui/editor/ClipRegion.h"
#include "ui/editor/ProcessorFeatures.h"
#include "ui/editor/ListenFacePicture.h"
#include "ui/editor/KeptGlyphFills.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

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
void blendRow (const juce::uint32* __restrict in, juce::uint32* __restrict out, int count, bool scaled, juce::uint32 scale) noexcept;
} // namespace

// blendStraightAtPixels, or (asOpaqueAtLowQuality) as it would answer once the context's opacity
// is full and its resampling quality the lowest, without those being set.
bool blendStraight (juce::Graphics&, const juce::Image&, juce::Point<int> origin, float pixelScale, bool asOpaqueAtLowQuality);

namespace
{

// The software renderer's state of the moment (its target image, transform and clip), which the
// framework keeps to the renderer: its state stack is protected, and a class derived from the
// renderer may take that member's address. Never made; only its static function is used.
struct SoftwareRendererState : juce::LowLevelGraphicsSoftwareRenderer
{
    using State = juce::RenderingHelpers::SoftwareRendererSavedState;
    using RectangleClip = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

    static State* of (const juce::Graphics& g)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
        return renderer != nullptr ? (renderer->*(&SoftwareRendererState::stack)).operator->() : nullptr;
    }
};

// Blends an image made at the context's own pixel scale, its top-left pixel at a physical
// position: a whole-pixel blit, never a resampling.
void blendAtPixels (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, float pixelScale, float opacity)
{
    // At the lowest quality the renderer places the image on the nearest whole pixel (at 150 % the
    // placement misses it by a rounding error), so the straight blend may stand in there too. At
    // full opacity it is tried first, as the context would be once set so: the context's state is
    // saved (which the renderer does with an allocation) only for the renderer's own draw.
    if (opacity >= 1.0f && blendStraight (g, image, origin, pixelScale, true))
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) origin.x, (float) origin.y).scaled (1.0f / pixelScale));
}

// The physical pixels that an area (logical units) touches at a pixel scale.
juce::Rectangle<int> physicalArea (juce::Rectangle<float> area, float pixelScale)
{
    return area.transformedBy (juce::AffineTransform::scale (pixelScale)).getSmallestIntegerContainer();
}

// The part of an image that holds anything (the whole image when it all does, nothing when it is
// wholly transparent), with the physical position of its top-left pixel: blending only that part
// leaves out the transparent margin kept round a cell for the edges of its drawing, which the
// renderer would blend pixel by pixel all the same.
std::pair<juce::Image, juce::Point<int>> withoutTransparentMargin (const juce::Image& image, juce::Point<int> origin)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    jassert (pixels.pixelFormat == juce::Image::ARGB);
    int left = pixels.width, right = 0, top = pixels.height, bottom = 0;
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto* row = reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (y));
        int first = 0, last = pixels.width;
        while (first < last && row[first] == 0) // a transparent premultiplied pixel is all zero
            ++first;
        if (first == last)
            continue;
        while (row[last - 1] == 0)
            --last;
        left = juce::jmin (left, first);
        right = juce::jmax (right, last);
        top = juce::jmin (top, y);
        bottom = juce::jmax (bottom, y + 1);
    }
    if (left >= right || top >= bottom)
        return {};
    const auto content = juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom);
    if (content == image.getBounds())
        return { image, origin };
    return { image.getClippedImage (content), origin + content.getPosition() };
}

// A Graphics that draws an image's pixels as a context of the pixel scale draws the window's, the
// image's top-left pixel at a physical position.
void placeAtPixels (juce::Graphics& g, juce::Point<int> origin, float pixelScale)
{
    g.addTransform (juce::AffineTransform::scale (pixelScale).translated ((float) -origin.x, (float) -origin.y));
}

// An ARGB image of its own holding the same stored values as another (which may be a part of a
// larger one).
juce::Image copyOfPixels (const juce::Image& image)
{
    juce::Image copy (juce::Image::ARGB, image.getWidth(), image.getHeight(), false, juce::SoftwareImageType());
    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
    jassert (from.pixelFormat == juce::Image::ARGB);
    for (int y = 0; y < from.height; ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) from.width * sizeof (juce::uint32));
    return copy;
}

// A kept image of a drawing that lies within an area (logical units), made at a pixel scale: the
// area's physical pixels drawn as the window's would be, then without their transparent margin
// (a wholly transparent drawing keeps the whole image, which shows nothing and is not made again).
// The painter is given the image's Graphics and the canvas it paints.
std::pair<juce::Image, juce::Point<int>> makeKeptImage (juce::Rectangle<float> area, float pixelScale,
                                                        const std::function<void (juce::Graphics&, const CellCanvas&)>& paint)
{
    const auto pixels = physicalArea (area, pixelScale);
    const CellCanvas target { juce::Image (juce::Image::ARGB, juce::jmax (1, pixels.getWidth()), juce::jmax (1, pixels.getHeight()), true,
                                           juce::SoftwareImageType()),
                              pixels.getPosition() };
    {
        juce::Graphics imageGraphics (target.image);
        placeAtPixels (imageGraphics, target.origin, pixelScale);
        paint (imageGraphics, target);
    }
    auto drawn = withoutTransparentMargin (target.image, target.origin);
    if (! drawn.first.isValid())
        return { target.image, target.origin };
    return drawn;
}
} // namespace

std::vector<ColouredRun> findColouredRuns (const juce::Image& image)
{
    std::vector<ColouredRun> runs;
    if (! image.isValid())
        return runs;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    jassert (pixels.pixelFormat == juce::Image::ARGB);
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto* row = reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (y));
        for (int x = 0; x < pixels.width;)
        {
            if (row[x] == 0) // a transparent premultiplied pixel is all zero
            {
                ++x;
                continue;
            }
            const int start = x;
            while (x < pixels.width && row[x] != 0)
                ++x;
            runs.push_back ({ y, start, x });
        }
    }
    return runs;
}

namespace
{
#if defined(__x86_64__) || defined(__i386__)
// Whether the processor takes the 8-pixel forms below (checked once, as the program starts).
const bool hasAvx2 = processorHasAvx2();

// blendRow's arithmetic on eight pixels, in the same 16-bit lanes (each 128-bit half of a 256-bit
// register does what the SSE2 form does to four pixels): the same values.
__attribute__ ((target ("avx2"))) inline __m256i blendEight (__m256i source, __m256i below, bool scaled, __m256i factor) noexcept
{
    const __m256i lowBytes = _mm256_set1_epi16 (0x00ff), whole = _mm256_set1_epi16 (0x0100);
    __m256i rb = _mm256_and_si256 (source, lowBytes), ag = _mm256_srli_epi16 (source, 8);
    if (scaled)
    {
        rb = _mm256_srli_epi16 (_mm256_mullo_epi16 (rb, factor), 8);
        ag = _mm256_srli_epi16 (_mm256_mullo_epi16 (ag, factor), 8);
    }
    // 256 - alpha in both lanes of each pixel (alpha is the upper lane of its ag).
    const __m256i keep = _mm256_sub_epi16 (whole, _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (ag, 0xf5), 0xf5));
    rb = _mm256_add_epi16 (rb, _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_and_si256 (below, lowBytes), keep), 8));
    ag = _mm256_add_epi16 (ag, _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_srli_epi16 (below, 8), keep), 8));
    return _mm256_or_si256 (_mm256_min_epi16 (rb, lowBytes), _mm256_slli_epi16 (_mm256_min_epi16 (ag, lowBytes), 8));
}

// blendRow eight pixels at a time. The last few pixels of the row are read and written through a
// mask (the lanes past the row read as transparent and are never written), with the arithmetic,
// which leaves a pixel under a transparent one as it was and puts an opaque one in its place, as
// the shortcuts do.
__attribute__ ((target ("avx2"))) void blendRowAvx2 (const juce::uint32* __restrict in, juce::uint32* __restrict out, int count, bool scaled,
                                                      juce::uint32 scale) noexcept
{
    const __m256i factor = _mm256_set1_epi16 ((short) scale);
    const __m256i colourBits = _mm256_set1_epi32 (0x00ffffff), allBits = _mm256_set1_epi32 (-1), none = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256i source = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (in + i));
        if (! scaled)
        {
            // Eight opaque pixels replace the ones below, eight transparent ones leave them.
            if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (_mm256_or_si256 (source, colourBits), allBits)) == -1)
            {
                _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), source);
                continue;
            }
            if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (source, none)) == -1)
                continue;
        }
        const __m256i below = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (out + i));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), blendEight (source, below, scaled, factor));
    }
    if (i == count)
        return;
    const __m256i inRow = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count - i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i source = _mm256_maskload_epi32 (reinterpret_cast<const int*> (in + i), inRow);
    const __m256i below = _mm256_maskload_epi32 (reinterpret_cast<const int*> (out + i), inRow);
    _mm256_maskstore_epi32 (reinterpret_cast<int*> (out + i), inRow, blendEight (source, below, scaled, factor));
}
#endif

// The renderer's blend of premultiplied pixels over others along a row, each source pixel first
// scaled (when `scaled`) by scale / 256; a transparent source pixel leaves the one below exactly as
// it was. Every product of a component (at most 255) and a factor (at most 256) fits in 16 bits,
// so four pixels are taken at once in 16-bit lanes where the processor has them (eight with
// AVX2); the rest one by one, to the same values.
void blendRow (const juce::uint32* __restrict in, juce::uint32* __restrict out, int count, bool scaled, juce::uint32 scale) noexcept
{
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2)
    {
        blendRowAvx2 (in, out, count, scaled, scale);
        return;
    }
#endif
#if defined(__SSE2__)
    {
        const __m128i lowBytes = _mm_set1_epi16 (0x00ff), whole = _mm_set1_epi16 (0x0100), largest = _mm_set1_epi16 (0x00ff);
        const __m128i factor = _mm_set1_epi16 ((short) scale);
        const __m128i colourBits = _mm_set1_epi32 (0x00ffffff), allBits = _mm_set1_epi32 (-1), none = _mm_setzero_si128();
        for (; i + 4 <= count; i += 4)
        {
            const __m128i source = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + i));
            if (! scaled)
            {
                // Four opaque pixels replace the ones below, four transparent ones leave them: the
                // blend's own result, without its arithmetic (most of a kept cell is either).
                if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_or_si128 (source, colourBits), allBits)) == 0xffff)
                {
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), source);
                    continue;
                }
                if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (source, none)) == 0xffff)
                    continue;
            }
            const __m128i below = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (out + i));
            __m128i rb = _mm_and_si128 (source, lowBytes), ag = _mm_srli_epi16 (source, 8);
            if (scaled)
            {
                rb = _mm_srli_epi16 (_mm_mullo_epi16 (rb, factor), 8);
                ag = _mm_srli_epi16 (_mm_mullo_epi16 (ag, factor), 8);
            }
            // 256 - alpha in both lanes of each pixel (alpha is the upper lane of its ag).
            const __m128i keep = _mm_sub_epi16 (whole, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (ag, 0xf5), 0xf5));
            rb = _mm_add_epi16 (rb, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_and_si128 (below, lowBytes), keep), 8));
            ag = _mm_add_epi16 (ag, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_srli_epi16 (below, 8), keep), 8));
            const __m128i blended = _mm_or_si128 (_mm_min_epi16 (rb, largest), _mm_slli_epi16 (_mm_min_epi16 (ag, largest), 8));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), blended);
        }
    }
#endif
    constexpr juce::uint32 mask = 0x00ff00ffu;
    const auto clampComponents = [] (juce::uint32 x) noexcept { return (x | (0x01000100u - ((x >> 8) & mask))) & mask; };
    for (; i < count; ++i)
    {
        juce::uint32 rb = in[i] & mask, ag = (in[i] >> 8) & mask;
        if (scaled)
        {
            rb = ((scale * rb) >> 8) & mask;
            ag = ((scale * ag) >> 8) & mask;
        }
        const juce::uint32 keep = 0x100u - (ag >> 16);
        rb += (((out[i] & mask) * keep) >> 8) & mask;
        ag += ((((out[i] >> 8) & mask) * keep) >> 8) & mask;
        out[i] = clampComponents (rb) | (clampComponents (ag) << 8);
    }
}
} // namespace

void blendIntoCanvas (const CellCanvas& canvas, const juce::Image& source, juce::Point<int> sourceOrigin, float opacity,
                      const std::vector<ColouredRun>* runs)
{
    // The opacity as Graphics::setOpacity turns it into the fill's alpha, and the blend of the
    // renderer's image fill along each row of the placed image: its first pixel scaled by
    // alpha + 1, the others by 255 x (alpha + 1) / 256 (not scaled at all from 254 on).
    const juce::uint32 alpha = juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, opacity)).getAlpha();
    if (alpha == 0 || ! source.isValid() || ! canvas.image.isValid())
        return;
    const juce::uint32 firstScale = alpha + 1, restScale = (255u * firstScale) >> 8;
    const bool restScaled = restScale < 0xfe;
    const auto placed = juce::Rectangle<int> (sourceOrigin.x - canvas.origin.x, sourceOrigin.y - canvas.origin.y, source.getWidth(), source.getHeight());
    const auto area = placed.getIntersection (canvas.image.getBounds());
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (canvas.image, juce::Image::BitmapData::readWrite);
    jassert (from.pixelFormat == juce::Image::ARGB && to.pixelFormat == juce::Image::ARGB);

    // Blends the stretch [start, end) of a row of the area (canvas coordinates).
    const auto blendStretch = [&] (int y, int start, int end) {
        start = juce::jmax (start, area.getX());
        end = juce::jmin (end, area.getRight());
        if (start >= end || y < area.getY() || y >= area.getBottom())
            return;
        const auto* in = reinterpret_cast<const juce::uint32*> (from.getPixelPointer (start - placed.getX(), y - placed.getY()));
        auto* out = reinterpret_cast<juce::uint32*> (to.getPixelPointer (start, y));
        if (start == area.getX())
        {
            blendRow (in, out, 1, true, firstScale);
            ++in;
            ++out;
            ++start;
        }
        blendRow (in, out, end - start, restScaled, restScale);
    };
    if (runs == nullptr)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            blendStretch (y, area.getX(), area.getRight());
        return;
    }
    for (const auto& run : *runs)
        blendStretch (run.y + placed.getY(), run.start + placed.getX(), run.end + placed.getX());
}

namespace
{
// The renderer's state when a straight blit or fill can stand in for it: a software renderer over
// an ARGB image, clipped to a list of rectangles (none: the clip is empty).
struct StraightTarget
{
    SoftwareRendererState::State* state = nullptr;
    const SoftwareRendererState::RectangleClip* clip = nullptr;
};

std::optional<StraightTarget> straightTargetOf (juce::Graphics& g)
{
    auto* state = SoftwareRendererState::of (g);
    if (state == nullptr)
        return {};
    if (state->clip == nullptr)
        return StraightTarget { state, nullptr };
    const auto* clip = dynamic_cast<const SoftwareRendererState::RectangleClip*> (state->clip.get());
    if (clip == nullptr || ! state->image.isValid() || state->image.getFormat() != juce::Image::ARGB)
        return {};
    return StraightTarget { state, clip };
}

// The pixels of the target a rectangle (the context's units) covers, where the renderer rasterises
// its edges (in 256ths of a pixel) on whole pixels, so that every pixel inside is covered wholly;
// none when an edge falls between pixels (the renderer would cover the pixels along it in part).
std::optional<juce::Rectangle<int>> wholePixelsOf (const SoftwareRendererState::State& state, juce::Rectangle<float> area)
{
    const auto placed = state.transform.isOnlyTranslated ? state.transform.translated (area) : state.transform.transformed (area);
    const int left = juce::roundToInt (256.0f * placed.getX()), top = juce::roundToInt (256.0f * placed.getY());
    const int right = juce::roundToInt (256.0f * placed.getRight()), bottom = juce::roundToInt (256.0f * placed.getBottom());
    if (((left | top | right | bottom) & 255) != 0)
        return std::nullopt;
    return juce::Rectangle<int>::leftTopRightBottom (left >> 8, top >> 8, right >> 8, bottom >> 8).getIntersection (state.image.getBounds());
}

// An opaque RGB row copied over ARGB pixels, as the renderer sets each one (alpha full, the three
// components as they are). Where the framework keeps an RGB pixel as blue, green, red in memory
// (a little-endian machine but a Mac), each pixel but the last is read as four bytes, its own
// three and the next one's first, whose place the full alpha then takes.
#if (defined(__x86_64__) || defined(__i386__)) && JUCE_LITTLE_ENDIAN && ! JUCE_MAC
// copyOpaqueRow eight pixels at a time: each half of the register takes four pixels' twelve bytes
// (read as sixteen, so at least two pixels must follow), spread to four words whose top byte the
// full alpha takes. Returns how many pixels it took; the caller takes the rest.
__attribute__ ((target ("avx2"))) int copyOpaqueRowAvx2 (const juce::uint8* __restrict in, juce::uint32* __restrict out, int count) noexcept
{
    const __m256i spread = _mm256_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alphaBits = _mm256_set1_epi32 ((int) 0xff000000u);
    int i = 0;
    for (; i + 10 <= count; i += 8)
    {
        const __m128i low = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 3 * i));
        const __m128i high = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + 3 * i + 12));
        const __m256i both = _mm256_inserti128_si256 (_mm256_castsi128_si256 (low), high, 1);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), _mm256_or_si256 (_mm256_shuffle_epi8 (both, spread), alphaBits));
    }
    return i;
}
#endif

void copyOpaqueRow (const juce::uint8* __restrict in, juce::uint32* __restrict out, int count) noexcept
{
    static_assert (sizeof (juce::PixelRGB) == 3);
    int i = 0;
#if JUCE_LITTLE_ENDIAN && ! JUCE_MAC
 #if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2)
        i = copyOpaqueRowAvx2 (in, out, count);
 #endif
    for (; i + 1 < count; ++i)
    {
        juce::uint32 value;
        std::memcpy (&value, in + 3 * i, sizeof (value));
        out[i] = value | 0xff000000u;
    }
#endif
    for (; i < count; ++i)
    {
        const auto& pixel = *reinterpret_cast<const juce::PixelRGB*> (in + 3 * i);
        out[i] = 0xff000000u | ((juce::uint32) pixel.getRed() << 16) | ((juce::uint32) pixel.getGreen() << 8) | (juce::uint32) pixel.getBlue();
    }
}
} // namespace

bool clipRegionIntersects (const juce::Graphics& g, juce::Rectangle<int> area)
{
    // The renderer's own test: any of the region's rectangles meets the area placed by the state's
    // translation. Under another transform the framework compares the region's bounds, which
    // allocates nothing.
    if (const auto* state = SoftwareRendererState::of (g); state != nullptr && state->transform.isOnlyTranslated)
    {
        if (state->clip == nullptr)
            return false;
        if (const auto* list = dynamic_cast<const SoftwareRendererState::RectangleClip*> (state->clip.get()))
        {
            const auto placed = state->transform.translated (area);
            for (const auto& rectangle : list->clip)
                if (rectangle.intersects (placed))
                    return true;
            return false;
        }
    }
    return g.clipRegionIntersects (area);
}

bool blendStraightAtPixels (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, float pixelScale)
{
    return blendStraight (g, image, origin, pixelScale, false);
}

bool blendStraight (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, float pixelScale, bool asOpaqueAtLowQuality)
{
    if (! image.isValid() || (image.getFormat() != juce::Image::ARGB && image.getFormat() != juce::Image::RGB))
        return false;
    const auto target = straightTargetOf (g);
    // The renderer draws an image at the fill's opacity.
    if (! target.has_value() || (! asOpaqueAtLowQuality && target->state->fillType.colour.getAlpha() != 0xff))
        return false;
    if (target->clip == nullptr)
        return true; // nothing left to draw into, as the renderer finds too
    auto& state = *target->state;

    // The placement the renderer works out for drawImageTransformed: a translation within its
    // tolerance, rounded to whole pixels through 256ths as it rounds (at any resampling quality
    // but the lowest, only when it lies within a few 256ths of whole pixels: else it resamples).
    const auto placement = state.transform.getTransformWith (
        juce::AffineTransform::translation ((float) origin.x, (float) origin.y).scaled (1.0f / pixelScale));
    if (! SoftwareRendererState::State::isOnlyTranslationAllowingError (placement, 0.002f))
        return false;
    const int x256 = (int) (placement.getTranslationX() * 256.0f), y256 = (int) (placement.getTranslationY() * 256.0f);
    if (! asOpaqueAtLowQuality && state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((x256 | y256) & 224) != 0)
        return false;
    const int x = (x256 + 128) >> 8, y = (y256 + 128) >> 8;
    const juce::Rectangle<int> placed (x, y, image.getWidth(), image.getHeight());
    const auto area = placed.getIntersection (state.image.getBounds());
    if (area.isEmpty())
        return true;

    // At full opacity the renderer blends each covered pixel over the target unscaled (an opaque
    // one simply replaces it), whatever rectangle of the clip it lies in: the same, a row at a time.
    const bool opaque = image.getFormat() == juce::Image::RGB;
    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (state.image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    for (const auto& rectangle : target->clip->clip)
    {
        const auto part = rectangle.getIntersection (area);
        for (int row = part.getY(); row < part.getBottom(); ++row)
        {
            const auto* in = from.getPixelPointer (part.getX() - x, row - y);
            auto* out = reinterpret_cast<juce::uint32*> (to.getPixelPointer (part.getX() - area.getX(), row - area.getY()));
            if (opaque)
                copyOpaqueRow (in, out, part.getWidth());
            else
                blendRow (reinterpret_cast<const juce::uint32*> (in), out, part.getWidth(), false, 0);
        }
    }
    return true;
}

namespace
{
#if defined(__x86_64__) || defined(__i386__)
__attribute__ ((target ("avx2"))) int fillRowAvx2 (juce::uint32* out, int count, juce::uint32 value) noexcept
{
    const __m256i values = _mm256_set1_epi32 ((int) value);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), values);
    return i;
}
#endif

// Sets a row of pixels to one value, eight at a time where the processor takes them.
void fillRowWith (juce::uint32* out, int count, juce::uint32 value) noexcept
{
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2)
        i = fillRowAvx2 (out, count, value);
#endif
    std::fill_n (out + i, (size_t) (count - i), value);
}

// Fills the pixels a rectangle (the context's units) covers wholly, each clip rectangle's part a row
// at a time through fillRow (first pixel, count); false, drawing nothing, where the renderer would
// cover some pixels in part (wholePixelsOf) or where the target cannot be reached straight.
template <typename FillRow>
bool fillWholePixelsStraight (juce::Graphics& g, juce::Rectangle<float> area, FillRow&& fillRow)
{
    const auto target = straightTargetOf (g);
    if (! target.has_value() || target->state->transform.isRotated)
        return false;
    if (target->clip == nullptr)
        return true;
    auto& state = *target->state;
    const auto pixels = wholePixelsOf (state, area);
    if (! pixels.has_value())
        return false;
    if (pixels->isEmpty())
        return true;
    const juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);
    for (const auto& rectangle : target->clip->clip)
    {
        const auto part = rectangle.getIntersection (*pixels);
        for (int row = part.getY(); row < part.getBottom(); ++row)
            fillRow (reinterpret_cast<juce::uint32*> (to.getPixelPointer (part.getX(), row)), part.getWidth());
    }
    return true;
}
} // namespace

bool fillOpaqueStraight (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    if (! colour.isOpaque())
        return false;
    // Every pixel covered wholly, where an opaque colour replaces it.
    const juce::uint32 value = colour.getPixelARGB().getNativeARGB();
    return fillWholePixelsStraight (g, area, [value] (juce::uint32* out, int count) { fillRowWith (out, count, value); });
}

namespace
{
#if defined(__x86_64__) || defined(__i386__)
// Whether a row's pixels all hold one value, eight at a time; the rest are left to the caller.
// Returns how many it looked at, or -1 at the first group with another value.
__attribute__ ((target ("avx2"))) int rowHoldsOnlyAvx2 (const juce::uint32* row, int count, juce::uint32 value) noexcept
{
    const __m256i values = _mm256_set1_epi32 ((int) value);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi32 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (row + i)), values)) != -1)
            return -1;
    return i;
}
#endif

bool rowHoldsOnly (const juce::uint32* row, int count, juce::uint32 value) noexcept
{
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2 && (i = rowHoldsOnlyAvx2 (row, count, value)) < 0)
        return false;
#endif
    for (; i < count; ++i)
        if (row[i] != value)
            return false;
    return true;
}
} // namespace

bool showsOnlyOpaqueBlack (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto target = straightTargetOf (g);
    if (! target.has_value() || target->state->transform.isRotated)
        return false;
    if (target->clip == nullptr)
        return true; // nothing would be drawn
    auto& state = *target->state;
    // Every pixel the renderer could touch for the area, its antialiased edges too.
    const auto placed = state.transform.isOnlyTranslated ? state.transform.translated (area) : state.transform.transformed (area);
    const auto pixels = placed.getSmallestIntegerContainer().expanded (1).getIntersection (state.image.getBounds());
    const juce::uint32 black = juce::Colours::black.getPixelARGB().getNativeARGB();
    const juce::Image::BitmapData from (state.image, juce::Image::BitmapData::readOnly);
    for (const auto& rectangle : target->clip->clip)
    {
        const auto part = rectangle.getIntersection (pixels);
        for (int row = part.getY(); row < part.getBottom(); ++row)
            if (! rowHoldsOnly (reinterpret_cast<const juce::uint32*> (from.getPixelPointer (part.getX(), row)), part.getWidth(), black))
                return false;
    }
    return true;
}

namespace
{
// A pixel with the colour's even and odd components (premultiplied) scaled by factor / 256 blended
// over it, as the renderer's PixelARGB::blend does.
inline juce::uint32 blendScaledColour (juce::uint32 below, juce::uint32 colourEven, juce::uint32 colourOdd, juce::uint32 factor) noexcept
{
    constexpr juce::uint32 mask = 0x00ff00ffu;
    const auto clampComponents = [] (juce::uint32 x) noexcept { return (x | (0x01000100u - ((x >> 8) & mask))) & mask; };
    juce::uint32 rb = ((factor * colourEven) >> 8) & mask, ag = ((factor * colourOdd) >> 8) & mask;
    const juce::uint32 keep = 0x100u - (ag >> 16);
    rb += (((below & mask) * keep) >> 8) & mask;
    ag += ((((below >> 8) & mask) * keep) >> 8) & mask;
    return clampComponents (rb) | (clampComponents (ag) << 8);
}

#if defined(__x86_64__) || defined(__i386__)
// fillMaskRow's blend of four pixels (their components in 16-bit lanes) with the colour scaled by
// each one's factor, as its SSE2 form blends two.
__attribute__ ((target ("avx2"))) inline __m256i blendMaskedFour (__m256i colourLanes, __m256i belowFour, __m256i factors) noexcept
{
    const __m256i whole = _mm256_set1_epi16 (0x0100), largest = _mm256_set1_epi16 (0x00ff);
    const __m256i scaled = _mm256_srli_epi16 (_mm256_mullo_epi16 (colourLanes, factors), 8);
    const __m256i keep = _mm256_sub_epi16 (whole, _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (scaled, 0xff), 0xff));
    return _mm256_min_epi16 (_mm256_add_epi16 (scaled, _mm256_srli_epi16 (_mm256_mullo_epi16 (belowFour, keep), 8)), largest);
}

// fillMaskRow's four-pixel step on eight pixels from `i` on, in the same 16-bit lanes (each
// 128-bit half of a 256-bit register takes what the SSE2 form does to four pixels' halves): the
// same values. Returns where it stopped (fewer than eight pixels left).
__attribute__ ((target ("avx2"))) int fillMaskRowAvx2 (const juce::uint8* __restrict mask, juce::uint32* __restrict out, int i, int count,
                                                      juce::uint32 colour) noexcept
{
    const __m128i none = _mm_setzero_si128(), one = _mm_set1_epi16 (1), full = _mm_set1_epi16 (255);
    const __m256i noneWide = _mm256_setzero_si256();
    const __m256i colourLanes = _mm256_broadcastq_epi64 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) colour), none)); // four times
    for (; i + 8 <= count; i += 8)
    {
        long long values, previous;
        std::memcpy (&values, mask + i, sizeof (values));
        if (values == 0)
            continue; // zeros leave their pixels as they were (see fillMaskRow)
        std::memcpy (&previous, mask + i - 1, sizeof (previous));
        const __m128i value = _mm_unpacklo_epi8 (_mm_cvtsi64_si128 (values), none);
        const __m128i before = _mm_unpacklo_epi8 (_mm_cvtsi64_si128 (previous), none);
        const __m128i continued = _mm_or_si128 (_mm_cmpeq_epi16 (value, before), _mm_cmpeq_epi16 (value, full));
        const __m128i factor = _mm_add_epi16 (value, _mm_and_si128 (continued, one));
        // Each pixel's factor in the lanes of its components, in the order the unpacks below take
        // the pixels: 0, 1 | 4, 5 and 2, 3 | 6, 7.
        const __m128i first = _mm_unpacklo_epi16 (factor, factor), second = _mm_unpackhi_epi16 (factor, factor);
        const __m256i lowFactors = _mm256_set_m128i (_mm_unpacklo_epi32 (second, second), _mm_unpacklo_epi32 (first, first));
        const __m256i highFactors = _mm256_set_m128i (_mm_unpackhi_epi32 (second, second), _mm_unpackhi_epi32 (first, first));
        const __m256i below = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (out + i));
        const __m256i low = blendMaskedFour (colourLanes, _mm256_unpacklo_epi8 (below, noneWide), lowFactors);
        const __m256i high = blendMaskedFour (colourLanes, _mm256_unpackhi_epi8 (below, noneWide), highFactors);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), _mm256_packus_epi16 (low, high));
    }
    return i;
}
#endif

// One row of a mask filled with a colour (premultiplied, as the renderer keeps it) over ARGB
// pixels, as the renderer's solid fill does it through the edge table the mask makes of the clip:
// the row falls into runs of equal mask values, and the first pixel of each run is blended with
// the colour scaled by value / 256 (a full 255 leaves it unscaled), every other one with the colour
// scaled by (value + 1) / 256. A value of 0 leaves the pixel as it was either way. The first
// pixel of the row starts a run.
void fillMaskRow (const juce::uint8* __restrict mask, juce::uint32* __restrict out, int count, juce::uint32 colour) noexcept
{
    const juce::uint32 colourEven = colour & 0x00ff00ffu, colourOdd = (colour >> 8) & 0x00ff00ffu;
    const auto factorAt = [mask] (int i) noexcept {
        const juce::uint32 value = mask[i];
        return value + ((i > 0 && value == mask[i - 1]) || value == 255 ? 1u : 0u);
    };
    if (count <= 0)
        return;
    out[0] = blendScaledColour (out[0], colourEven, colourOdd, factorAt (0));
    int i = 1;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2)
        i = fillMaskRowAvx2 (mask, out, i, count, colour);
#endif
#if defined(__SSE2__)
    {
        // Four pixels at a time in 16-bit lanes (every product of a component and a factor, at most
        // 256, fits), to the same values.
        const __m128i none = _mm_setzero_si128(), whole = _mm_set1_epi16 (0x0100), largest = _mm_set1_epi16 (0x00ff);
        const __m128i one = _mm_set1_epi16 (1), full = _mm_set1_epi16 (255);
        const __m128i source = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) colour), none);
        const __m128i colourLanes = _mm_unpacklo_epi64 (source, source); // the colour's four components, twice
        const auto blendTwo = [&] (__m128i belowTwo, __m128i factors) {
            const __m128i scaled = _mm_srli_epi16 (_mm_mullo_epi16 (colourLanes, factors), 8);
            const __m128i keep = _mm_sub_epi16 (whole, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (scaled, 0xff), 0xff));
            return _mm_min_epi16 (_mm_add_epi16 (scaled, _mm_srli_epi16 (_mm_mullo_epi16 (belowTwo, keep), 8)), largest);
        };
        for (; i + 4 <= count; i += 4)
        {
            juce::uint32 values, previous;
            std::memcpy (&values, mask + i, sizeof (values));
            // Zeros leave their pixels as they were (a factor of at most 1 scales every component
            // of the colour to 0 and keeps all of the pixel below): the blur's wide empty margins
            // and the strokes' spans cost a test.
            if (values == 0)
                continue;
            std::memcpy (&previous, mask + i - 1, sizeof (previous));
            const __m128i value = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) values), none);
            const __m128i before = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) previous), none);
            const __m128i continued = _mm_or_si128 (_mm_cmpeq_epi16 (value, before), _mm_cmpeq_epi16 (value, full));
            const __m128i factor = _mm_add_epi16 (value, _mm_and_si128 (continued, one));
            const __m128i spread = _mm_unpacklo_epi16 (factor, factor); // each pixel's factor in the lanes of its components
            const __m128i below = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (out + i));
            const __m128i low = blendTwo (_mm_unpacklo_epi8 (below, none), _mm_unpacklo_epi32 (spread, spread));
            const __m128i high = blendTwo (_mm_unpackhi_epi8 (below, none), _mm_unpackhi_epi32 (spread, spread));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_packus_epi16 (low, high));
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = blendScaledColour (out[i], colourEven, colourOdd, factorAt (i));
}
} // namespace

namespace
{
// Fills a single-channel mask of a size, its row y given by rowAt (y) (the value of each column in
// turn), as fillMaskStraight describes; false, drawing nothing, where that cannot be done.
// Where spanAt (y) gives a row's columns [first, end) holding any colour, only they are filled: a
// row's first coloured pixel starts a run as it would after the zeros before it.
struct WholeRows
{
    std::pair<int, int> operator() (int) const noexcept { return { 0, std::numeric_limits<int>::max() }; }
};

template <typename RowAt, typename SpanAt = WholeRows>
bool fillMaskRowsStraight (juce::Graphics& g, int width, int height, juce::Point<int> position, RowAt&& rowAt, SpanAt&& spanAt = {})
{
    const auto target = straightTargetOf (g);
    if (! target.has_value() || ! target->state->fillType.isColour())
        return false;
    if (target->clip == nullptr)
        return true; // nothing left to draw into, as the renderer finds too
    auto& state = *target->state;

    // The placement the renderer works out for an image as the clip's coverage: a translation
    // (exactly), rounded to whole pixels through 256ths as it rounds (at any resampling quality but
    // the lowest, only when it lies within a few 256ths of whole pixels: else it resamples).
    const auto placement = state.transform.getTransformWith (juce::AffineTransform::translation ((float) position.x, (float) position.y));
    if (! placement.isOnlyTranslation())
        return false;
    const int x256 = (int) (placement.getTranslationX() * 256.0f), y256 = (int) (placement.getTranslationY() * 256.0f);
    if (state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((x256 | y256) & 224) != 0)
        return false;
    const juce::Rectangle<int> placed ((x256 + 128) >> 8, (y256 + 128) >> 8, width, height);
    const auto area = placed.getIntersection (state.image.getBounds());
    if (area.isEmpty())
        return true;

    // The clip's rectangles over the mask. Where two share a row the renderer's runs could
    // continue from one into the other: that is left to the renderer.
    const auto& clip = target->clip->clip;
    for (auto a = clip.begin(); a != clip.end(); ++a)
    {
        const auto first = a->getIntersection (area);
        if (first.isEmpty())
            continue;
        for (auto b = a + 1; b != clip.end(); ++b)
            if (const auto second = b->getIntersection (area);
                ! second.isEmpty() && first.getY() < second.getBottom() && second.getY() < first.getBottom())
                return false;
    }

    const juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);
    if (to.pixelFormat != juce::Image::ARGB)
        return false;
    const juce::uint32 colour = state.fillType.colour.getPixelARGB().getNativeARGB();
    for (const auto& rectangle : clip)
    {
        const auto part = rectangle.getIntersection (area);
        for (int row = part.getY(); row < part.getBottom(); ++row)
        {
            const auto [first, end] = spanAt (row - placed.getY());
            const int left = juce::jmax (part.getX(), placed.getX() + first);
            const int right = juce::jmin (part.getRight(), placed.getX() + juce::jmin (end, width));
            if (left < right)
                fillMaskRow (rowAt (row - placed.getY()) + (left - placed.getX()), reinterpret_cast<juce::uint32*> (to.getPixelPointer (left, row)),
                             right - left, colour);
        }
    }
    return true;
}
} // namespace

bool fillMaskStraight (juce::Graphics& g, const juce::Image& mask, juce::Point<int> position)
{
    if (! mask.isValid() || mask.getFormat() != juce::Image::SingleChannel)
        return false;
    const juce::Image::BitmapData from (mask, juce::Image::BitmapData::readOnly);
    if (from.pixelStride != 1)
        return false;
    return fillMaskRowsStraight (g, from.width, from.height, position, [&from] (int y) -> const juce::uint8* { return from.getLinePointer (y); });
}

bool fillMaskSpansStraight (juce::Graphics& g, const juce::Image& mask, juce::Point<int> position, const std::vector<std::pair<int, int>>& spans)
{
    if (! mask.isValid() || mask.getFormat() != juce::Image::SingleChannel || (int) spans.size() < mask.getHeight())
        return false;
    const juce::Image::BitmapData from (mask, juce::Image::BitmapData::readOnly);
    if (from.pixelStride != 1)
        return false;
    return fillMaskRowsStraight (
        g, from.width, from.height, position, [&from] (int y) -> const juce::uint8* { return from.getLinePointer (y); },
        [&spans] (int y) { return spans[(size_t) y]; });
}

bool fillRectBlendedStraight (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // Every pixel covered wholly, where the colour is blended over it unscaled: a coverage of 255
    // blends it as the renderer's fill of a whole pixel does.
    static thread_local std::vector<juce::uint8> coverage;
    const juce::uint32 value = colour.getPixelARGB().getNativeARGB();
    return fillWholePixelsStraight (g, area, [value] (juce::uint32* out, int count) {
        if (coverage.size() < (size_t) count)
            coverage.assign ((size_t) count, (juce::uint8) 255);
        fillMaskRow (coverage.data(), out, count, value);
    });
}

namespace
{
// The rounded mean of three mask values, as the shadow's blur takes it.
inline juce::uint16 meanOfThree (unsigned a, unsigned b, unsigned c) noexcept
{
    return (juce::uint16) ((juce::uint16) (a + b + c + 1u) / (juce::uint16) 3u);
}

// The mask as the blur works on it: rows of `stride` values (a whole number of vector widths, with
// at least one zero after the mask's own values), between a row of zeros above and one below. The
// values (0 to 255) are held in 16 bits, the width the means are worked out in: each pass then
// neither widens its input nor narrows its output.
using BlurValue = juce::uint16;
constexpr int blurVectorValues = 32;

// One pass of the blur over a grid: each value becomes the rounded mean of itself and its
// neighbours `step` before and after it (the next column, or the next row), from `in` to `out`.
// The values beyond the mask's edges are the grid's zeros.
__attribute__ ((always_inline)) inline void meanPass (const BlurValue* __restrict in, BlurValue* __restrict out, std::ptrdiff_t step,
                                                      std::ptrdiff_t count) noexcept
{
    for (std::ptrdiff_t i = 0; i < count; ++i)
        out[i] = meanOfThree (in[i - step], in[i], in[i + step]);
}

// The passes along the rows, then as many down the columns, over the grid's rows (`grid` and
// `spare` point at the first of them): an even number in all, so the result ends in `grid`. A row
// pass leaves means in the zeros after each row, which are set back to zero before the next pass.
// Only rows `first` to `last` hold any colour at the start (both grids are zero elsewhere): a row
// pass leaves a row of zeros as it is, and each pass down the columns reaches one row further up
// and down, so each pass visits only the rows it can change. A row a pass leaves out was never
// written in either grid, and still holds the zero the pass would give it.
__attribute__ ((always_inline)) inline void blurGrid (BlurValue* grid, BlurValue* spare, int width, int stride, int height, int passes,
                                                      int first, int last) noexcept
{
    const auto rowCount = (std::ptrdiff_t) (last - first + 1);
    for (int pass = 0; pass < passes; ++pass)
    {
        meanPass (grid + (std::ptrdiff_t) first * stride, spare + (std::ptrdiff_t) first * stride, 1, (std::ptrdiff_t) stride * rowCount);
        for (int y = first; y <= last; ++y)
            std::fill (spare + (std::ptrdiff_t) y * stride + width, spare + (std::ptrdiff_t) (y + 1) * stride, (BlurValue) 0);
        std::swap (grid, spare);
    }
    for (int pass = 0; pass < passes; ++pass)
    {
        const int top = juce::jmax (0, first - pass - 1), bottom = juce::jmin (height - 1, last + pass + 1);
        meanPass (grid + (std::ptrdiff_t) top * stride, spare + (std::ptrdiff_t) top * stride, stride, (std::ptrdiff_t) stride * (bottom - top + 1));
        std::swap (grid, spare);
    }
}

void blurGridPortable (BlurValue* grid, BlurValue* spare, int width, int stride, int height, int passes, int first, int last) noexcept
{
    blurGrid (grid, spare, width, stride, height, passes, first, last);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__ ((target ("avx2"))) void blurGridAvx2 (BlurValue* grid, BlurValue* spare, int width, int stride, int height, int passes, int first,
                                                     int last) noexcept
{
    blurGrid (grid, spare, width, stride, height, passes, first, last);
}
#endif

// Whether any of `count` values is not zero, sixteen at a time (a row of the shadow's empty margin
// is read whole).
bool holdsColour (const juce::uint8* values, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16)
        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (values + i)), _mm_setzero_si128())) != 0xffff)
            return true;
#endif
    for (; i < count; ++i)
        if (values[i] != 0)
            return true;
    return false;
}

// The blur juce::DropShadow gives its mask, to the same values: 2 x radius passes of the
// three-value mean along each row, then as many down each column, a zero standing beyond each
// edge. Each pass runs over the rows it can change in memory order, whole rows at a time in
// either direction, as wide as the processor takes them.
void blurShadowMask (juce::Image& mask, int radius)
{
    const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readWrite);
    const int width = pixels.width, height = pixels.height, passes = 2 * radius;
    if (width <= 2 || height <= 2 || passes <= 0)
        return;

    const int stride = (width + blurVectorValues) / blurVectorValues * blurVectorValues;
    const auto gridSize = (size_t) stride * (size_t) (height + 2);
    static thread_local std::vector<BlurValue> grids;
    grids.assign (2 * gridSize, 0);
    auto* grid = grids.data() + stride;
    auto* spare = grids.data() + gridSize + stride;
    // In and out a row at a time (a mask's values lie side by side in its rows), noting the first
    // and the last row that hold any colour.
    const bool packed = pixels.pixelStride == 1;
    int first = height, last = -1;
    for (int y = 0; y < height; ++y)
    {
        const juce::uint8* from = pixels.getLinePointer (y);
        auto* to = grid + (size_t) y * (size_t) stride;
        if (packed)
        {
            if (! holdsColour (from, width))
                continue; // the grid's row stays all zero
            for (int x = 0; x < width; ++x)
                to[x] = from[x];
        }
        else
        {
            for (int x = 0; x < width; ++x)
                to[x] = from[x * pixels.pixelStride];
            if (std::all_of (to, to + width, [] (BlurValue value) { return value == 0; }))
                continue;
        }
        first = juce::jmin (first, y);
        last = y;
    }
    if (last < 0)
        return; // no colour: the blur leaves every value at zero

#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2)
        blurGridAvx2 (grid, spare, width, stride, height, passes, first, last);
    else
#endif
        blurGridPortable (grid, spare, width, stride, height, passes, first, last);

    for (int y = 0; y < height; ++y)
    {
        const auto* from = grid + (size_t) y * (size_t) stride;
        juce::uint8* to = pixels.getLinePointer (y);
        if (packed)
            for (int x = 0; x < width; ++x)
                to[x] = (juce::uint8) from[x];
        else
            for (int x = 0; x < width; ++x)
                to[x * pixels.pixelStride] = (juce::uint8) from[x];
    }
}
} // namespace

namespace
{
// Whether a context draws at exactly twice its logical units (the 200 % UI scale in a window or a
// snapshot at 1:1).
bool drawsAtTwice (const juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() == 2.0f;
}

// A shadow's mask enlarged twice as the software renderer resamples an image under a scale of 2,
// to the same values: each pixel the weighted mean of the four nearest mask values, with weights
// in 256ths and the renderer's rounding, the two nearest along an edge and the nearest at a
// corner. Drawn at the window's own pixels, the enlarged mask is then copied through instead of
// resampled again at every pixel on every paint.
void enlargeRowTwice (const juce::Image::BitmapData& source, int v, juce::uint8* out, int outStride)
{
    const int width = source.width, height = source.height;
    const int lastX = width - 1, lastY = height - 1;
    const auto at = [&source] (int x, int y) { return (juce::uint32) *source.getPixelPointer (x, y); };

    // Target pixel u samples the mask at (u + 0.5) / 2 - 0.5: in 256ths, 128 u - 64.
    const auto valueAt = [&] (int u) {
        const int sampleX = 128 * u - 64, x = sampleX >> 8, sampleY = 128 * v - 64, y = sampleY >> 8;
        const auto fx = (juce::uint32) (sampleX & 255), fy = (juce::uint32) (sampleY & 255);
        const bool insideX = x >= 0 && x < lastX, insideY = y >= 0 && y < lastY;
        if (insideX && insideY)
            return (juce::uint8) ((256u * 128u + at (x, y) * ((256u - fx) * (256u - fy)) + at (x + 1, y) * (fx * (256u - fy))
                                   + at (x + 1, y + 1) * (fx * fy) + at (x, y + 1) * ((256u - fx) * fy))
                                  >> 16);
        if (insideX)
        {
            const int row = y < 0 ? 0 : lastY;
            return (juce::uint8) ((128u + at (x, row) * (256u - fx) + at (x + 1, row) * fx) >> 8);
        }
        if (insideY)
        {
            const int column = x < 0 ? 0 : lastX;
            return (juce::uint8) ((128u + at (column, y) * (256u - fy) + at (column, y + 1) * fy) >> 8);
        }
        return (juce::uint8) at (juce::jlimit (0, lastX, x), juce::jlimit (0, lastY, y));
    };

    if (source.pixelStride != 1 || outStride != 1 || width < 2)
    {
        for (int u = 0; u < 2 * width; ++u)
            out[u * outStride] = valueAt (u);
        return;
    }
    // Between the first and the last target column, pixel pairs 2i + 1 and 2i + 2 both lie
    // between mask columns i and i + 1, a quarter and three quarters of the way. The weights part
    // into the row's (256 - fy, fy) and the column's (192, 64): each column's two values are first
    // mixed down the rows, once, then each pair across. For pixel 2i + 1,
    //   (256 * 128 + 192 (a (256 - fy) + c fy) + 64 (b (256 - fy) + d fy)) >> 16
    //   = (512 + 3 column (i) + column (i + 1)) >> 10,
    // the same integer, and a row above or below the mask's is the nearest row at weight 256.
    out[0] = valueAt (0);
    out[2 * width - 1] = valueAt (2 * width - 1);
    const int sampleY = 128 * v - 64, y = sampleY >> 8;
    const bool between = y >= 0 && y < lastY;
    const juce::uint8* __restrict upper = source.getLinePointer (between ? y : (y < 0 ? 0 : lastY));
    const juce::uint8* __restrict lower = between ? source.getLinePointer (y + 1) : upper;
    const juce::uint32 lowerWeight = between ? (juce::uint32) (sampleY & 255) : 0u, upperWeight = 256u - lowerWeight;
    int i = 0;
#if defined(__SSE2__)
    // Sixteen mask columns at a time in 16-bit lanes. The rows' weights are 0, 64, 192 or 256, so
    // each column's mix of the value above (a) and below (b) is 64 times
    // m = (upper weight / 64) a + (lower weight / 64) b, at most 4 x 255, and
    // (512 + 64 (3 m (i) + m (i + 1))) >> 10 = (8 + 3 m (i) + m (i + 1)) >> 4: the same integers,
    // every sum within 16 bits.
    {
        const __m128i none = _mm_setzero_si128(), eight = _mm_set1_epi16 (8);
        const __m128i upperPart = _mm_set1_epi16 ((short) (upperWeight >> 6)), lowerPart = _mm_set1_epi16 ((short) (lowerWeight >> 6));
        const auto mixed = [&] (__m128i a, __m128i c) { return _mm_add_epi16 (_mm_mullo_epi16 (a, upperPart), _mm_mullo_epi16 (c, lowerPart)); };
        // (8 + 3 left + right) >> 4 into `odd`, and (8 + left + 3 right) >> 4 into `even`.
        const auto pair = [&] (__m128i leftMix, __m128i rightMix, __m128i& odd, __m128i& even) {
            const __m128i sum = _mm_add_epi16 (_mm_add_epi16 (leftMix, rightMix), eight);
            odd = _mm_srli_epi16 (_mm_add_epi16 (sum, _mm_add_epi16 (leftMix, leftMix)), 4);
            even = _mm_srli_epi16 (_mm_add_epi16 (sum, _mm_add_epi16 (rightMix, rightMix)), 4);
        };
        // Columns i to i + 16 are read: the last of them at most lastX.
        for (; i + 16 <= lastX; i += 16)
        {
            const __m128i upperHere = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (upper + i));
            const __m128i upperNext = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (upper + i + 1));
            const __m128i lowerHere = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lower + i));
            const __m128i lowerNext = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lower + i + 1));
            __m128i firstOdd, firstEven, secondOdd, secondEven;
            pair (mixed (_mm_unpacklo_epi8 (upperHere, none), _mm_unpacklo_epi8 (lowerHere, none)),
                  mixed (_mm_unpacklo_epi8 (upperNext, none), _mm_unpacklo_epi8 (lowerNext, none)), firstOdd, firstEven);
            pair (mixed (_mm_unpackhi_epi8 (upperHere, none), _mm_unpackhi_epi8 (lowerHere, none)),
                  mixed (_mm_unpackhi_epi8 (upperNext, none), _mm_unpackhi_epi8 (lowerNext, none)), secondOdd, secondEven);
            const __m128i odd = _mm_packus_epi16 (firstOdd, secondOdd), even = _mm_packus_epi16 (firstEven, secondEven);
            // Pixel 2i + 1 takes the odd value and 2i + 2 the even one, column by column.
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 2 * i + 1), _mm_unpacklo_epi8 (odd, even));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 2 * i + 17), _mm_unpackhi_epi8 (odd, even));
        }
    }
#endif
    for (; i < lastX; ++i)
    {
        const juce::uint32 left = upper[i] * upperWeight + lower[i] * lowerWeight, right = upper[i + 1] * upperWeight + lower[i + 1] * lowerWeight;
        out[2 * i + 1] = (juce::uint8) ((512u + 3u * left + right) >> 10);
        out[2 * i + 2] = (juce::uint8) ((512u + left + 3u * right) >> 10);
    }
}

juce::Image enlargeMaskTwice (const juce::Image& mask)
{
    juce::Image large (juce::Image::SingleChannel, 2 * mask.getWidth(), 2 * mask.getHeight(), false, juce::SoftwareImageType());
    const juce::Image::BitmapData source (mask, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (large, juce::Image::BitmapData::writeOnly);
    for (int v = 0; v < target.height; ++v)
        enlargeRowTwice (source, v, target.getLinePointer (v), target.pixelStride);
    return large;
}

// Fills the mask enlarged twice (the values enlargeMaskTwice gives) as fillMaskStraight fills an
// image, each row enlarged only when the clip reaches it, without an image of the whole.
bool fillMaskEnlargedStraight (juce::Graphics& g, const juce::Image& mask, juce::Point<int> position)
{
    if (! mask.isValid() || mask.getFormat() != juce::Image::SingleChannel)
        return false;
    const juce::Image::BitmapData source (mask, juce::Image::BitmapData::readOnly);
    static thread_local std::vector<juce::uint8> row;
    row.resize ((size_t) (2 * source.width));
    return fillMaskRowsStraight (g, 2 * source.width, 2 * source.height, position, [&source] (int v) -> const juce::uint8* {
        enlargeRowTwice (source, v, row.data(), 1);
        return row.data();
    });
}

// Fills a blurred mask with the current colour, its top-left at a logical position. Under a scale
// of exactly 2 from the mask enlarged twice (made here unless given), at the window's pixels;
// otherwise resampled by the renderer.
void fillMaskAt (juce::Graphics& g, const juce::Image& mask, juce::Point<int> origin, const juce::Image* enlarged = nullptr)
{
    if (! drawsAtTwice (g))
    {
        if (! fillMaskStraight (g, mask, origin))
            g.drawImageAt (mask, origin.x, origin.y, true);
        return;
    }
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (0.5f));
    if (enlarged != nullptr ? fillMaskStraight (g, *enlarged, origin * 2) : fillMaskEnlargedStraight (g, mask, origin * 2))
        return;
    g.drawImageAt (enlarged != nullptr ? *enlarged : enlargeMaskTwice (mask), 2 * origin.x, 2 * origin.y, true);
}

// The part of a shadow's mask that juce::DropShadow::drawForPath makes: the path's bounds grown by
// the radius and one, cropped to the clip grown by as much.
juce::Rectangle<int> shadowMaskArea (const juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    return (path.getBounds().getSmallestIntegerContainer() + shadow.offset)
        .expanded (shadow.radius + 1)
        .getIntersection (g.getClipBounds().expanded (shadow.radius + 1));
}

// The path filled white into a single-channel image of the area, then blurred, as the stock shadow
// makes its mask.
juce::Image makeShadowMask (const juce::DropShadow& shadow, const juce::Path& path, juce::Rectangle<int> area)
{
    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics maskGraphics (mask);
        maskGraphics.setColour (juce::Colours::white);
        maskGraphics.fillPath (path, juce::AffineTransform::translation ((float) (shadow.offset.x - area.getX()), (float) (shadow.offset.y - area.getY())));
    }
    blurShadowMask (mask, shadow.radius);
    return mask;
}

// Narrows the clip to the shadow's reach: the stock shadow crops its mask to the clip grown by
// radius + 1, so a clip grown by twice that keeps the mask exactly as it was.
void reduceClipToShadowReach (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    g.reduceClipRegion ((path.getBounds().getSmallestIntegerContainer() + shadow.offset).expanded (2 * shadow.radius + 3));
}

// The path's shadow through the clip narrowed to its reach; its mask cropped as the stock shadow
// crops it, or whole.
void drawPathShadow (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path, bool wholeMask)
{
    const juce::Graphics::ScopedSaveState saved (g);
    reduceClipToShadowReach (g, shadow, path);
    if (wholeMask && g.isClipEmpty())
        return;
    const auto area = wholeMask ? (path.getBounds().getSmallestIntegerContainer() + shadow.offset).expanded (shadow.radius + 1)
                                : shadowMaskArea (g, shadow, path);
    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;
    const auto mask = makeShadowMask (shadow, path, area);
    g.setColour (shadow.colour);
    fillMaskAt (g, mask, area.getPosition());
}
} // namespace

void drawDropShadowForPath (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    // Drawn as juce::DropShadow::drawForPath draws it, pixel for pixel, with a blur that walks the
    // mask by rows (the stock one strides down each column, twice the radius times over).
    drawPathShadow (g, shadow, path, false);
}

void drawWholeDropShadowForPath (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    drawPathShadow (g, shadow, path, true);
}

void drawDropShadowOfMask (juce::Graphics& g, juce::Image& mask, juce::Point<int> origin, int radius, juce::Colour colour)
{
    if (! mask.isValid() || mask.getWidth() <= 2 || mask.getHeight() <= 2)
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (juce::Rectangle<int> (origin.x, origin.y, mask.getWidth(), mask.getHeight()).expanded (radius + 2));
    blurShadowMask (mask, radius);
    g.setColour (colour);
    fillMaskAt (g, mask, origin);
}

void KeptDropShadow::draw (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    const juce::Graphics::ScopedSaveState saved (g);
    reduceClipToShadowReach (g, shadow, path);
    const auto area = shadowMaskArea (g, shadow, path);
    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;
    auto& entry = entries[shadow.radius];
    if (! entry.mask.isValid() || entry.area != area || entry.offset != shadow.offset || ! (entry.path == path))
    {
        entry = { path, shadow.offset, area, makeShadowMask (shadow, path, area), {} };
        ++made;
    }
    if (drawsAtTwice (g) && ! entry.enlarged.isValid())
    {
        entry.enlarged = enlargeMaskTwice (entry.mask);
        ++enlargedCount;
    }
    g.setColour (shadow.colour);
    fillMaskAt (g, entry.mask, area.getPosition(), entry.enlarged.isValid() ? &entry.enlarged : nullptr);
}

//==================================================================================================
WaveformRingCache::Key WaveformRingCache::keyOf (juce::Rectangle<float> cell, juce::Colour fill) noexcept
{
    return { juce::roundToInt (cell.getX() * 4.0f), juce::roundToInt (cell.getY() * 4.0f), fill.getARGB() };
}

WaveformRingCache::Key WaveformRingCache::keyOf (juce::Rectangle<float> cell, const Look& look) noexcept
{
    return keyOf (cell, look.fill);
}

void WaveformRingCache::beginPass() noexcept
{
    ++pass;
}

void WaveformRingCache::endPass()
{
    // Two slots' rings of the largest matrix; the least recently shown leave first.
    const size_t capacity = 2 * (size_t) ZorviQuendalAudioProcessor::matrixCellCount;
    if (entries.size() <= capacity)
        return;
    std::vector<std::pair<std::uint64_t, Key>> byAge;
    byAge.reserve (entries.size());
    for (const auto& item : entries)
        byAge.emplace_back (item.second.lastPass, item.first);
    std::sort (byAge.begin(), byAge.end());
    const size_t excess = entries.size() - capacity;
    for (size_t i = 0; i < excess; ++i)
        entries.erase (byAge[i].second);
}

void WaveformRingCache::touch (juce::Rectangle<float> cell, juce::Colour fill) noexcept
{
    const auto found = entries.find (keyOf (cell, fill));
    if (found != entries.end())
        found->second.lastPass = pass;
}

bool WaveformRingCache::drawKept (juce::Graphics& g, juce::Rectangle<float> cell, const Waveform& waveform, int pointCount, const Look& look,
                                  float opacity, const CellCanvas* canvas)
{
    const auto found = entries.find (keyOf (cell, look));
    if (! zorvi::ui::clipRegionIntersects (g, cell.getSmallestIntegerContainer().expanded (2)))
    {
        if (found != entries.end())
            found->second.lastPass = pass;
        return true;
    }
    if (found == entries.end())
        return false;

    auto& entry = found->second;
    if (! matches (entry, cell, waveform, pointCount, look, g.getInternalContext().getPhysicalPixelScaleFactor()))
        return false;
    entry.lastPass = pass;
    blend (g, entry, opacity, canvas);
    return true;
}

bool WaveformRingCache::matches (const Entry& entry, juce::Rectangle<float> cell, const Waveform& waveform, int pointCount, const Look& look,
                                 float pixelScale) noexcept
{
    return entry.cell == cell && entry.pointCount == pointCount && entry.look == look && entry.pixelScale == pixelScale
           && entry.waveform.minimum == waveform.minimum && entry.waveform.maximum == waveform.maximum;
}

bool WaveformRingCache::holds (juce::Rectangle<float> cell, const Waveform& waveform, int pointCount, const Look& look, float pixelScale) const
{
    const auto found = entries.find (keyOf (cell, look));
    return found != entries.end() && matches (found->second, cell, waveform, pointCount, look, pixelScale);
}

void WaveformRingCache::keep (juce::Rectangle<float> cell, const Waveform& waveform, int pointCount, const Look& look, float pixelScale,
                              const juce::Path& ring)
{
    rasterise (cell, waveform, pointCount, look, pixelScale, ring);
}

void WaveformRingCache::drawAndKeep (juce::Graphics& g, juce::Rectangle<float> cell, const Waveform& waveform, int pointCount, const Look& look,
                                     float opacity, const juce::Path& ring, const CellCanvas* canvas)
{
    blend (g, rasterise (cell, waveform, pointCount, look, g.getInternalContext().getPhysicalPixelScaleFactor(), ring), opacity, canvas);
}

WaveformRingCache::Entry& WaveformRingCache::rasterise (juce::Rectangle<float> cell, const Waveform& waveform, int pointCount, const Look& look,
                                                        float scale, const juce::Path& ring)
{
    // The fill and the stroke outline exactly as Graphics::fillPath and strokePath make them in
    // a context of this pixel scale, rasterised at that scale and shifted by whole pixels only.
    juce::Path outline;
    juce::PathStrokeType (look.strokeThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (outline, ring, {}, scale);
    const auto toPhysical = juce::AffineTransform::scale (scale);
    const auto area = ring.getBoundsTransformed (toPhysical).getUnion (outline.getBoundsTransformed (toPhysical)).getSmallestIntegerContainer().expanded (1);
    const auto placement = toPhysical.translated ((float) -area.getX(), (float) -area.getY());
    const auto rasteriseShape = [&area, &placement] (const juce::Path& shape, juce::Colour colour) {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true, juce::SoftwareImageType());
        juce::Graphics imageGraphics (image);
        imageGraphics.setColour (colour);
        imageGraphics.fillPath (shape, placement);
        return image;
    };

    auto& entry = entries[keyOf (cell, look)];
    entry.cell = cell;
    entry.waveform = waveform;
    entry.pointCount = pointCount;
    entry.look = look;
    entry.pixelScale = scale;
    entry.origin = area.getPosition();
    entry.fill = rasteriseShape (ring, look.fill);
    entry.stroke = rasteriseShape (outline, look.stroke);
    entry.fillRuns = findColouredRuns (entry.fill);
    entry.strokeRuns = findColouredRuns (entry.stroke);
    entry.lastPass = pass;
    ++rasterised;
    return entry;
}

void WaveformRingCache::blend (juce::Graphics& g, const Entry& entry, float opacity, const CellCanvas* canvas)
{
    if (canvas != nullptr)
    {
        blendIntoCanvas (*canvas, entry.fill, entry.origin, opacity, &entry.fillRuns);
        blendIntoCanvas (*canvas, entry.stroke, entry.origin, opacity, &entry.strokeRuns);
        return;
    }
    blendAtPixels (g, entry.fill, entry.origin, entry.pixelScale, opacity);
    blendAtPixels (g, entry.stroke, entry.origin, entry.pixelScale, opacity);
}

//==================================================================================================
bool KeptPictures::draw (juce::Graphics& g, int key, std::uint64_t digest, juce::Rectangle<float> area, const Painter& paint)
{
    if (! zorvi::ui::clipRegionIntersects (g, area.getSmallestIntegerContainer()))
        return false;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto& entry = entries[key];
    const bool same = entry.digest == digest && entry.pixelScale == scale && entry.area == area;
    if (! enabled || ! same)
    {
        // Drawn directly; the next paint of the same picture makes its image.
        entry = { digest, scale, area, {}, {} };
        paint (g);
        return false;
    }
    if (! entry.image.isValid())
    {
        std::tie (entry.image, entry.origin) = makeKeptImage (area, scale, [&paint] (juce::Graphics& target, const CellCanvas&) { paint (target); });
        ++made;
    }
    blendAtPixels (g, entry.image, entry.origin, scale, 1.0f);
    return true;
}

KeptPictures& listenFacePicture()
{
    static KeptPictures picture;
    return picture;
}

//==================================================================================================
bool MatrixCellCache::draw (juce::Graphics& g, int cellIndex, const MatrixCellLook& look, const CellPainter& drawCell)
{
    // A flash glows up to 5 units beyond its cell; nothing else leaves it.
    if (! zorvi::ui::clipRegionIntersects (g, look.cell.getSmallestIntegerContainer().expanded (8)))
        return false;
    if (entries.empty())
        clear();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (look.flash > 0.001f)
    {
        drawCell (g, nullptr);
        return false;
    }
    if (cellIndex < 0 || cellIndex >= (int) entries.size())
    {
        drawThroughCanvas (g, look, scale, drawCell);
        return false;
    }

    auto& entry = entries[(size_t) cellIndex];
    if (! sameLook (entry, look, scale))
    {
        keep (entry, look, scale);
        imagesWanted = true;
        drawThroughCanvas (g, look, scale, drawCell, holdsStill (look) ? &entry : nullptr);
        return false;
    }

    if (! entry.image.isValid())
    {
        if (entry.composed.isValid())
            makeImage (entry, drawCell); // what the first paint composed: no budget spent
        else if (imagesLeft <= 0)
        {
            imagesWanted = true;
            drawThroughCanvas (g, look, scale, drawCell);
            return false;
        }
        else
        {
            --imagesLeft;
            makeImage (entry, drawCell);
        }
    }
    blendAtPixels (g, entry.image, entry.origin, scale, 1.0f);
    return true;
}

bool MatrixCellCache::holdsStill (const MatrixCellLook& look) noexcept
{
    return look.rings[0].waveform == nullptr && look.previousLabel.text.isEmpty() && ! look.morph && look.flash <= 0.001f;
}

void MatrixCellCache::makeImage (Entry& entry, const CellPainter& drawCell)
{
    if (entry.composed.isValid())
    {
        entry.image = std::move (entry.composed);
        entry.origin = entry.composedOrigin;
        entry.composed = {};
        return;
    }
    ++imagesDrawn;
    // Two units of margin hold any antialiased edge of a label's glyphs.
    std::tie (entry.image, entry.origin) = makeKeptImage (entry.look.cell.expanded (2.0f), entry.pixelScale,
                                                          [this, &drawCell] (juce::Graphics& target, const CellCanvas& canvas) {
                                                              drawCell (target, composeInCanvas ? &canvas : nullptr);
                                                          });
}

int MatrixCellCache::keepAhead (int budget, const LookPainter& drawLook)
{
    if (! imagesWanted)
        return 0;
    int made = 0;
    bool more = false;
    for (auto& entry : entries)
    {
        const auto& look = entry.look;
        if (! entry.seen || entry.image.isValid() || ! holdsStill (look))
            continue;
        if (made >= budget)
        {
            more = true;
            break;
        }
        makeImage (entry, [&drawLook, &look] (juce::Graphics& g, const CellCanvas* canvas) { drawLook (g, look, canvas); });
        ++made;
    }
    imagesWanted = more;
    return made;
}

void MatrixCellCache::drawThroughCanvas (juce::Graphics& g, const MatrixCellLook& look, float pixelScale, const CellPainter& drawCell, Entry* keepIn)
{
    if (! composeInCanvas)
    {
        drawCell (g, nullptr);
        return;
    }
    ++canvasCells;
    // The area a kept image of the cell would have, cleared at the top-left of the canvas image.
    const auto area = physicalArea (look.cell.expanded (2.0f), pixelScale);
    const int width = juce::jmax (1, area.getWidth()), height = juce::jmax (1, area.getHeight());
    if (! canvas.isValid() || canvas.getWidth() < width || canvas.getHeight() < height)
        canvas = juce::Image (juce::Image::ARGB, juce::jmax (width, canvas.isValid() ? canvas.getWidth() : 0),
                              juce::jmax (height, canvas.isValid() ? canvas.getHeight() : 0), false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (canvas, 0, 0, width, height, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            std::fill_n (pixels.getLinePointer (y), (size_t) width * (size_t) pixels.pixelStride, (juce::uint8) 0);
    }
    const CellCanvas target { canvas.getClippedImage ({ 0, 0, width, height }), area.getPosition() };
    {
        juce::Graphics canvasGraphics (target.image);
        placeAtPixels (canvasGraphics, target.origin, pixelScale);
        drawCell (canvasGraphics, &target);
    }
    const auto drawn = withoutTransparentMargin (target.image, target.origin);
    if (drawn.first.isValid())
        blendAtPixels (g, drawn.first, drawn.second, pixelScale, 1.0f);
    if (keepIn != nullptr)
    {
        // The pixels makeKeptImage gives for the look: the drawing without its transparent
        // margin, or the whole cleared area when nothing of it shows.
        std::tie (keepIn->composed, keepIn->composedOrigin) = drawn.first.isValid() ? std::pair (copyOfPixels (drawn.first), drawn.second)
                                                                                    : std::pair (copyOfPixels (target.image), target.origin);
    }
}

void MatrixCellCache::drawLabel (juce::Graphics& g, int cellIndex, int which, const juce::String& text, juce::Rectangle<int> box, const juce::Font& font)
{
    if (text.isEmpty() || box.isEmpty() || ! zorvi::ui::clipRegionIntersects (g, box))
        return; // as Graphics::drawFittedText
    const int slot = 2 * cellIndex + which;
    if (cellIndex < 0 || which < 0 || which > 1 || slot >= 2 * ZorviQuendalAudioProcessor::matrixCellCount)
    {
        g.drawFittedText (text, box, juce::Justification::centred, 1, 0.64f);
        return;
    }
    if (labels.empty())
        labels.resize ((size_t) (2 * ZorviQuendalAudioProcessor::matrixCellCount));
    auto& label = labels[(size_t) slot];
    if (label.text != text || label.box != box || label.font != font)
    {
        label.text = text;
        label.box = box;
        label.font = font;
        label.glyphs.clear();
        label.glyphs.addFittedText (font, text, (float) box.getX(), (float) box.getY(), (float) box.getWidth(), (float) box.getHeight(),
                                    juce::Justification::centred, 1, 0.64f);
        ++layoutsMade;
    }
    label.glyphs.draw (g);
}

void MatrixCellCache::drawBorder (juce::Graphics& g, int cellIndex, juce::Rectangle<float> cell, juce::Colour colour)
{
    // The sides as Graphics::drawRect lays them out.
    juce::RectangleList<float> sides;
    {
        auto r = cell;
        sides.addWithoutMerging (r.removeFromTop (1.0f));
        sides.addWithoutMerging (r.removeFromBottom (1.0f));
        sides.addWithoutMerging (r.removeFromLeft (1.0f));
        sides.addWithoutMerging (r.removeFromRight (1.0f));
    }
    auto* state = SoftwareRendererState::of (g);
    const auto* clip = state != nullptr && state->clip != nullptr ? dynamic_cast<const SoftwareRendererState::RectangleClip*> (state->clip.get()) : nullptr;
    if (clip == nullptr || state->transform.isRotated || sides.getNumRectangles() == 1 || cellIndex < 0
        || cellIndex >= ZorviQuendalAudioProcessor::matrixCellCount)
    {
        g.setColour (colour);
        g.drawRect (cell, 1.0f);
        return;
    }

    if (borders.empty())
        borders.resize ((size_t) ZorviQuendalAudioProcessor::matrixCellCount);
    auto& kept = borders[(size_t) cellIndex];
    const auto transform = state->transform.getTransform();
    const auto sameClip = [&kept, clip] {
        if (kept.clip.getNumRectangles() != clip->clip.getNumRectangles())
            return false;
        for (int i = 0; i < kept.clip.getNumRectangles(); ++i)
            if (kept.clip.getRectangle (i) != clip->clip.getRectangle (i))
                return false;
        return true;
    };
    if (! kept.built || kept.cell != cell || kept.transform != transform || kept.onlyTranslated != state->transform.isOnlyTranslated || ! sameClip())
    {
        // As the renderer fills a list of rectangles: transformed as its state transforms them,
        // one edge table, the parts outside the clip taken away.
        if (state->transform.isOnlyTranslated)
            sides.offsetAll (state->transform.offset.toFloat());
        else
            sides.transformAll (transform);
        juce::EdgeTable table (sides);
        juce::RectangleList<int> outside (table.getMaximumBounds());
        if (outside.subtract (clip->clip))
            for (const auto& part : outside)
                table.excludeRectangle (part);
        kept.cell = cell;
        kept.transform = transform;
        kept.onlyTranslated = state->transform.isOnlyTranslated;
        kept.clip = clip->clip;
        kept.table.reset();
        if (! table.isEmpty())
            kept.table.emplace (std::move (table));
        kept.built = true;
        ++bordersMade;
    }
    if (kept.table.has_value())
        state->fillWithSolidColour (*kept.table, colour.getPixelARGB(), false);
}

void MatrixCellCache::clear()
{
    // One entry per cell (two waveforms of its own each: 1.2 MB for the whole matrix), made here
    // rather than in the first paint; entries already made are reset in place.
    entries.assign ((size_t) ZorviQuendalAudioProcessor::matrixCellCount, Entry {});
    labels.clear();
    borders.clear();
}

int MatrixCellCache::countImages() const noexcept
{
    int count = 0;
    for (const auto& entry : entries)
        count += entry.image.isValid() ? 1 : 0;
    return count;
}

bool MatrixCellCache::sameLook (const Entry& entry, const MatrixCellLook& look, float pixelScale)
{
    const auto& kept = entry.look;
    if (! entry.seen || entry.pixelScale != pixelScale || kept.cell != look.cell || kept.columns != look.columns || kept.rows != look.rows
        || kept.background != look.background || kept.border != look.border || kept.filled != look.filled || kept.flash != look.flash
        || kept.activity != look.activity || kept.flashHighlight != look.flashHighlight || kept.textBox != look.textBox
        || kept.previousLabel.text != look.previousLabel.text || kept.previousLabel.colour != look.previousLabel.colour
        || kept.shownLabel.text != look.shownLabel.text || kept.shownLabel.colour != look.shownLabel.colour || kept.morph != look.morph
        || kept.previewLabel.text != look.previewLabel.text || kept.previewLabel.colour != look.previewLabel.colour
        || kept.previewAmount != look.previewAmount || kept.morphGap != look.morphGap || kept.punchCorner != look.punchCorner)
        return false;
    for (size_t i = 0; i < look.rings.size(); ++i)
    {
        const auto& a = kept.rings[i];
        const auto& b = look.rings[i];
        if ((a.waveform == nullptr) != (b.waveform == nullptr))
            return false;
        if (b.waveform == nullptr)
            continue;
        // The waveform as stored bits: equal bits draw the same ring, and bytes compare many at a
        // time where floats compare one by one (a cell's two arrays are 4 KB, on every paint).
        const auto& waveform = entry.waveforms[i];
        const auto sameValues = [] (const auto& x, const auto& y) { return std::memcmp (x.data(), y.data(), sizeof (x)) == 0; };
        if (a.colour != b.colour || a.opacity != b.opacity || waveform.valid != b.waveform->valid || ! sameValues (waveform.minimum, b.waveform->minimum)
            || ! sameValues (waveform.maximum, b.waveform->maximum))
            return false;
    }
    return true;
}

void MatrixCellCache::keep (Entry& entry, const MatrixCellLook& look, float pixelScale)
{
    entry.seen = true;
    entry.look = look;
    entry.pixelScale = pixelScale;
    entry.image = {};
    entry.composed = {};
    for (size_t i = 0; i < look.rings.size(); ++i)
    {
        // The kept pointer only marks that the cell had this ring; the copy is what is compared.
        if (look.rings[i].waveform != nullptr)
        {
            entry.waveforms[i] = *look.rings[i].waveform;
            entry.look.rings[i].waveform = &entry.waveforms[i];
        }
    }
}
namespace
{
// Stroked outlines of the few lines a window repaints over and over (a button's frame, a card's,
// LISTEN's face, the selected slot's outline), each made once: the outline Graphics::strokePath
// makes on every call. Found by what was stroked (the shape's own key where one is given, else
// the path), the line thickness and the pixel scale; the oldest goes when the list is full.
// The outline's fill is kept too: the edge table the renderer builds from the outline for a
// transform and a clip, the parts outside the clip taken away. The renderer clamps the table to
// the clip's bounds as it builds it, so a kept table serves only the same transform and the same
// clip; a view repainted many times a second (a meter inside the outline) repaints the same
// clip, and fills the outline without building a table.
struct KeptOutlineFill
{
    juce::AffineTransform transform;
    juce::RectangleList<int> clip;
    std::optional<juce::EdgeTable> table; // none when nothing of the outline lies in the clip
};

// What a kept outline fills: a stroked frame or path, a line (as Graphics::drawLine makes it), or a
// rounded rectangle's own shape (as Graphics::fillRoundedRectangle makes it).
enum class KeptShape
{
    stroked,
    line,
    filledRoundedRectangle
};

struct KeptOutline
{
    KeptShape shape = KeptShape::stroked;
    juce::Rectangle<float> area;
    juce::Line<float> line;
    float cornerSize = 0.0f, lineThickness = 0.0f, pixelScale = 0.0f;
    juce::Path path, stroke; // stroke: the shape filled (the stroked outline, or the shape itself)
    std::vector<KeptOutlineFill> fills; // the newest last
};

// The kept outline that matches, or one made (makeStroke sets its filled shape).
template <typename Matches, typename MakeStroke>
KeptOutline& keptOutline (KeptShape shape, float lineThickness, float pixelScale, Matches&& matches, MakeStroke&& makeStroke, KeptOutline made)
{
    static std::vector<KeptOutline> outlines;
    static std::size_t next = 0;
    constexpr std::size_t kept = 48;
    for (auto& outline : outlines)
        if (outline.shape == shape && outline.lineThickness == lineThickness && outline.pixelScale == pixelScale && matches (outline))
            return outline;
    made.shape = shape;
    made.lineThickness = lineThickness;
    made.pixelScale = pixelScale;
    makeStroke (made);
    if (outlines.size() < kept)
        return outlines.emplace_back (std::move (made));
    auto& slot = outlines[next];
    next = (next + 1) % kept;
    slot = std::move (made);
    return slot;
}

// Whether a clip's rectangles, each cut to an area (those that miss it left out), are the kept ones in
// the same order. Two clips that leave the same pixels of the area in other rectangles count as
// different: the fill is then made again, never drawn for a clip it was not made for.
bool sameRectanglesWithin (const juce::RectangleList<int>& kept, const juce::RectangleList<int>& clip, juce::Rectangle<int> area) noexcept
{
    int index = 0;
    for (const auto& rectangle : clip)
    {
        const auto part = rectangle.getIntersection (area);
        if (part.isEmpty())
            continue;
        if (index >= kept.getNumRectangles() || kept.getRectangle (index) != part)
            return false;
        ++index;
    }
    return index == kept.getNumRectangles();
}

// Graphics::fillPath of the outline in the current colour, to the same pixels: as the software
// renderer fills a path (one edge table over the clip's bounds, the parts outside the clip taken
// away, filled with the colour), the table kept for the transform and clip. Any other context,
// clip or fill is filled as Graphics::fillPath fills it.
void fillKeptOutline (juce::Graphics& g, KeptOutline& outline)
{
    auto* state = SoftwareRendererState::of (g);
    const auto* clip = state != nullptr && state->clip != nullptr ? dynamic_cast<const SoftwareRendererState::RectangleClip*> (state->clip.get()) : nullptr;
    if (clip == nullptr || ! state->fillType.isColour() || outline.stroke.isEmpty())
    {
        g.fillPath (outline.stroke);
        return;
    }
    const auto transform = state->transform.getTransformWith ({});
    const auto clipBounds = clip->getClipBounds();
    const auto bounds = outline.stroke.getBoundsTransformed (transform).getSmallestIntegerContainer();
    if (! bounds.intersects (clipBounds))
        return;

    // The few clips an outline is repainted in: the meter's, the card's, the whole strip's. A clip
    // counts by its parts within the outline's reach: outside it the outline covers no pixel, and
    // the renderer's cuts there leave the table as it is (its levels stay; a cut where the level
    // is nothing adds no edge), so a band whose height moves from frame to frame across a line
    // finds the line's fill kept.
    const auto reach = bounds.expanded (1);
    constexpr std::size_t fillsKept = 4;
    auto& fills = outline.fills;
    auto found = std::find_if (fills.begin(), fills.end(), [&] (const KeptOutlineFill& fill) {
        return fill.transform == transform && sameRectanglesWithin (fill.clip, clip->clip, reach);
    });
    if (found == fills.end())
    {
        KeptOutlineFill fill;
        fill.transform = transform;
        for (const auto& rectangle : clip->clip)
            if (const auto part = rectangle.getIntersection (reach); ! part.isEmpty())
                fill.clip.addWithoutMerging (part);
        juce::EdgeTable table (clipBounds, outline.stroke, transform);
        juce::RectangleList<int> outside (table.getMaximumBounds());
        if (outside.subtract (clip->clip))
            for (const auto& part : outside)
                table.excludeRectangle (part);
        if (! table.isEmpty())
        {
            // Kept at the edges per line it uses: the table spans the clip's bounds.
            table.optimiseTable();
            fill.table.emplace (std::move (table));
        }
        if (fills.size() >= fillsKept)
            fills.erase (fills.begin());
        fills.push_back (std::move (fill));
        found = fills.end() - 1;
    }
    if (found->table.has_value())
        state->fillWithSolidColour (*found->table, state->fillType.colour.getPixelARGB(), false);
}
} // namespace

void drawRoundedRectangleKept (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float lineThickness)
{
    // Found by its rectangle and corner, without making the shape.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    KeptOutline made;
    made.area = area;
    made.cornerSize = cornerSize;
    fillKeptOutline (g, keptOutline (
                            KeptShape::stroked, lineThickness, pixelScale,
                            [&] (const KeptOutline& outline) { return outline.path.isEmpty() && outline.area == area && outline.cornerSize == cornerSize; },
                            [&] (KeptOutline& outline) {
                                juce::Path shape;
                                shape.addRoundedRectangle (area, cornerSize);
                                juce::PathStrokeType (lineThickness).createStrokedPath (outline.stroke, shape, {}, pixelScale);
                            },
                            std::move (made)));
}

void fillRoundedRectangleKept (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    KeptOutline made;
    made.area = area;
    made.cornerSize = cornerSize;
    // The shape does not depend on the pixel scale; its fills are kept per transform all the same.
    fillKeptOutline (g, keptOutline (
                            KeptShape::filledRoundedRectangle, 0.0f, pixelScale,
                            [&] (const KeptOutline& outline) { return outline.area == area && outline.cornerSize == cornerSize; },
                            [&] (KeptOutline& outline) { outline.stroke.addRoundedRectangle (area, cornerSize); }, std::move (made)));
}

void drawLineKept (juce::Graphics& g, juce::Line<float> line, float lineThickness)
{
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    KeptOutline made;
    made.line = line;
    fillKeptOutline (g, keptOutline (
                            KeptShape::line, lineThickness, pixelScale,
                            [&] (const KeptOutline& outline) { return outline.line.getStart() == line.getStart() && outline.line.getEnd() == line.getEnd(); },
                            [&] (KeptOutline& outline) { outline.stroke.addLineSegment (line, lineThickness); }, std::move (made)));
}

void strokePathKept (juce::Graphics& g, const juce::Path& path, float lineThickness)
{
    if (path.isEmpty())
        return;
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    KeptOutline made;
    made.path = path;
    fillKeptOutline (g, keptOutline (
                            KeptShape::stroked, lineThickness, pixelScale,
                            [&] (const KeptOutline& outline) { return ! outline.path.isEmpty() && outline.path == path; },
                            [&] (KeptOutline& outline) {
                                juce::PathStrokeType (lineThickness).createStrokedPath (outline.stroke, outline.path, {}, pixelScale);
                            },
                            std::move (made)));
}

//==================================================================================================
namespace
{
// What the glyph cache hands a renderer: a cached glyph's table and where it goes. Kept here as the
// renderer places it (translated, its levels raised for a bright colour) instead of filled.
struct GlyphTableRecorder
{
    std::vector<juce::EdgeTable>* tables = nullptr;
    float levelsRaisedBy = 0.0f; // above nothing: the renderer's raise for a bright colour

    void fillEdgeTable (const juce::EdgeTable& table, float x, int y)
    {
        auto& placed = tables->emplace_back (table);
        placed.translate (x, y);
        if (levelsRaisedBy > 0.0f)
            placed.multiplyLevels (levelsRaisedBy);
    }
};

// The glyphs a GlyphArrangement hands its context, each with its font and the place it is drawn at:
// the arrangement keeps them to itself.
struct GlyphCapture : juce::LowLevelGraphicsSoftwareRenderer
{
    struct Glyph
    {
        juce::Font font;
        int number = 0;
        juce::Point<float> position;
    };

    explicit GlyphCapture (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image), font (getFont()) {}

    void setFont (const juce::Font& newFont) override { font = newFont; }
    void drawGlyph (int number, const juce::AffineTransform& placement) override
    {
        glyphs.push_back ({ font, number, { placement.getTranslationX(), placement.getTranslationY() } });
    }

    juce::Font font;
    std::vector<Glyph> glyphs;
};

// A glyph cache of its own for the recorder, filled as the renderer's own is (the same tables for
// the same font and glyph).
using RecordingGlyphCache = juce::RenderingHelpers::GlyphCache<juce::RenderingHelpers::CachedGlyphEdgeTable<GlyphTableRecorder>, GlyphTableRecorder>;
} // namespace

bool KeptGlyphFills::draw (juce::Graphics& g, const juce::GlyphArrangement& arrangement)
{
    auto* state = SoftwareRendererState::of (g);
    // Under a rotation the renderer fills each glyph's outline as a path.
    if (state == nullptr || ! state->fillType.isColour() || state->transform.isRotated)
        return false;
    if (state->clip == nullptr)
        return true; // nothing left to draw into, as the renderer finds too
    const auto* clip = dynamic_cast<const SoftwareRendererState::RectangleClip*> (state->clip.get());
    if (clip == nullptr)
        return false;

    const auto transform = state->transform.getTransformWith ({});
    const auto colour = state->fillType.colour;
    auto found = std::find_if (entries.begin(), entries.end(), [&] (const Entry& entry) {
        return entry.transform == transform && entry.colour == colour && sameRectanglesWithin (entry.clip, clip->clip, entry.reach);
    });
    if (found == entries.end())
    {
        // Each glyph placed as SoftwareRendererSavedState::drawGlyph and fillEdgeTable place it.
        std::vector<juce::EdgeTable> placed;
        const float brightness = colour.getBrightness() - 0.5f;
        GlyphTableRecorder recorder { &placed, brightness > 0.0f ? 1.0f + 1.6f * brightness : 0.0f };
        GlyphCapture capture (juce::Image (juce::Image::ARGB, 1, 1, true, juce::SoftwareImageType()));
        {
            juce::Graphics captured (capture);
            arrangement.draw (captured);
        }
        auto& cache = RecordingGlyphCache::getInstance();
        for (const auto& glyph : capture.glyphs)
        {
            if (state->transform.isOnlyTranslated)
            {
                cache.drawGlyph (recorder, glyph.font, glyph.number, glyph.position + state->transform.offset.toFloat());
                continue;
            }
            const auto& complex = state->transform.complexTransform;
            const auto position = state->transform.transformed (glyph.position);
            juce::Font font (glyph.font);
            font.setHeight (glyph.font.getHeight() * complex.mat11);
            const auto xScale = complex.mat00 / complex.mat11;
            if (std::abs (xScale - 1.0f) > 0.01f)
                font.setHorizontalScale (xScale);
            cache.drawGlyph (recorder, font, glyph.number, position);
        }

        Entry entry;
        entry.transform = transform;
        entry.colour = colour;
        for (const auto& table : placed)
            entry.reach = entry.reach.getUnion (table.getMaximumBounds());
        entry.reach = entry.reach.expanded (1);
        for (const auto& rectangle : clip->clip)
            if (const auto part = rectangle.getIntersection (entry.reach); ! part.isEmpty())
                entry.clip.addWithoutMerging (part);
        // Cut to the clip as the renderer cuts a shape to a list of rectangles; one left empty is
        // not filled.
        for (auto& table : placed)
        {
            juce::RectangleList<int> outside (table.getMaximumBounds());
            if (outside.subtract (clip->clip))
                for (const auto& part : outside)
                    table.excludeRectangle (part);
            if (! table.isEmpty())
                entry.tables.push_back (std::move (table));
        }
        constexpr std::size_t kept = 4;
        if (entries.size() >= kept)
            entries.erase (entries.begin());
        entries.push_back (std::move (entry));
        found = entries.end() - 1;
        ++made;
    }
    const auto pixel = colour.getPixelARGB();
    for (auto& table : found->tables)
        state->fillWithSolidColour (table, pixel, false);
    return true;
}
} // namespace zorvi::ui
