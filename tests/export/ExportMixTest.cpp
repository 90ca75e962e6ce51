// The MIX of one cell and the clipping protection shared by all MIX files of an export.

#include "export/ExportMix.h"

#include <gtest/gtest.h>

using zorvi::audio::ExportItem;

namespace
{
/** An item of `frames` frames whose slots have the given channel counts, each channel a constant
    value (slot s, channel k holds 0.1 x (s + 1) + 0.01 x k), every slot included at gain 1. */
ExportItem<10> makeItem (const std::vector<int>& channels, int frames = 8)
{
    ExportItem<10> item;
    int total = 0;
    for (size_t s = 0; s < channels.size(); ++s)
    {
        item.channelStart[s] = channels[s] > 0 ? total : -1;
        item.channelCount[s] = channels[s];
        item.included[s] = channels[s] > 0;
        item.gain[s] = 1.0f;
        total += juce::jmax (0, channels[s]);
    }
    item.audio.setSize (total, frames);
    for (size_t s = 0; s < channels.size(); ++s)
        for (int k = 0; k < channels[s]; ++k)
            for (int i = 0; i < frames; ++i)
                item.audio.setSample (item.channelStart[s] + k, i, 0.1f * (float) (s + 1) + 0.01f * (float) k);
    item.sourceSampleRate = 48000.0;
    return item;
}
} // namespace

// Catches a ceiling at full scale, a gain computed in the wrong direction, or a reduction reported
// for an export that needed none.
TEST (ExportMix, SharedGainBringsTheLoudestMixToTheCeiling)
{
    EXPECT_FLOAT_EQ (zorvi::audio::exportMixCeiling, 0.988553106784820556640625f);
    struct Case
    {
        float peak;
        float gain;
        float reductionDb;
    };
    const Case cases[] = {
        { 1.5f, 0.6590354f, -3.6218f }, { 2.0f, 0.4942766f, -6.1206f }, { 0.98f, 1.0f, 0.0f },
        { 1e-3f, 1.0f, 0.0f },          { 0.9885531f, 1.0f, 0.0f },      { 0.0f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const float gain = zorvi::audio::computeSharedMixGain (c.peak);
        EXPECT_NEAR (gain, c.gain, 1e-7f) << c.peak;
        EXPECT_NEAR (zorvi::audio::mixReductionDbForGain (gain), c.reductionDb, 1e-3f) << c.peak;
    }
    const float fullScaleGain = zorvi::audio::computeSharedMixGain (1.0f);
    EXPECT_LT (fullScaleGain, 1.0f);
    EXPECT_NEAR (zorvi::audio::mixReductionDbForGain (fullScaleGain), -0.1f, 1e-4f);
    EXPECT_EQ (zorvi::audio::mixReductionDbForGain (0.0f), -100.0f);
    EXPECT_EQ (zorvi::audio::mixReductionDbForGain (1e-9f), -100.0f);
}

// Catches a peak that misses negative samples, reads a cleared buffer, or a dB value below -100.
TEST (ExportMix, PeakAndPeakInDb)
{
    juce::AudioBuffer<float> buffer (2, 4);
    buffer.clear();
    EXPECT_EQ (zorvi::audio::measureExportPeak (buffer), 0.0f);
    buffer.setSample (1, 2, -0.75f);
    buffer.setSample (0, 1, 0.5f);
    EXPECT_EQ (zorvi::audio::measureExportPeak (buffer), 0.75f);
    EXPECT_EQ (zorvi::audio::measureExportPeak (juce::AudioBuffer<float>()), 0.0f);

    EXPECT_EQ (zorvi::audio::exportPeakToDb (0.0f), -100.0f);
    EXPECT_EQ (zorvi::audio::exportPeakToDb (-1.0f), -100.0f);
    EXPECT_EQ (zorvi::audio::exportPeakToDb (1e-7f), -100.0f);
    EXPECT_EQ (zorvi::audio::exportPeakToDb (1.0f), 0.0f);
    EXPECT_NEAR (zorvi::audio::exportPeakToDb (0.5f), -6.0206f, 1e-4f);
}

// Catches a mono mix turned stereo, a mono slot missing from one side, or a wide slot leaking its
// third channel.
TEST (ExportMix, ChannelRule)
{
    const auto monoOnly = zorvi::audio::buildExportMix (makeItem ({ 1, 1 }));
    ASSERT_EQ (monoOnly.getNumChannels(), 1);
    EXPECT_NEAR (monoOnly.getSample (0, 3), 0.1f + 0.2f, 1e-6f);

    const auto withStereo = zorvi::audio::buildExportMix (makeItem ({ 1, 2 }));
    ASSERT_EQ (withStereo.getNumChannels(), 2);
    EXPECT_NEAR (withStereo.getSample (0, 3), 0.1f + 0.2f, 1e-6f);        // mono slot at full gain in both
    EXPECT_NEAR (withStereo.getSample (1, 3), 0.1f + 0.2f + 0.01f, 1e-6f); // right from right

    const auto wide = zorvi::audio::buildExportMix (makeItem ({ 3 }));
    ASSERT_EQ (wide.getNumChannels(), 2);
    EXPECT_NEAR (wide.getSample (0, 0), 0.1f, 1e-6f);
    EXPECT_NEAR (wide.getSample (1, 0), 0.11f, 1e-6f);
}

// Catches a mix cut to the shortest slot, or a short slot repeating past its end.
TEST (ExportMix, LengthIsTheLongestSlot)
{
    auto item = makeItem ({ 1, 1 }, 10);
    item.frameCount[0] = 4;
    item.frameCount[1] = 0; // whole buffer
    const auto mix = zorvi::audio::buildExportMix (item);
    ASSERT_EQ (mix.getNumSamples(), 10);
    EXPECT_NEAR (mix.getSample (0, 3), 0.3f, 1e-6f);
    EXPECT_NEAR (mix.getSample (0, 4), 0.2f, 1e-6f);

    item.frameCount[1] = 6;
    EXPECT_EQ (zorvi::audio::buildExportMix (item).getNumSamples(), 6);
    item.frameCount[1] = 99; // beyond the buffer: the whole buffer
    EXPECT_EQ (zorvi::audio::buildExportMix (item).getNumSamples(), 10);
}

// Catches an inverted slot that is added instead of subtracted, and gains that are ignored.
TEST (ExportMix, SignedGainsAndCancellation)
{
    auto item = makeItem ({ 1, 1 });
    item.audio.copyFrom (1, 0, item.audio, 0, 0, item.audio.getNumSamples());
    item.gain[1] = -1.0f;
    const auto cancelled = zorvi::audio::buildExportMix (item);
    ASSERT_EQ (cancelled.getNumChannels(), 1);
    EXPECT_EQ (zorvi::audio::measureExportPeak (cancelled), 0.0f);

    item.gain[0] = 2.0f;
    EXPECT_NEAR (zorvi::audio::buildExportMix (item).getSample (0, 0), 0.1f, 1e-6f);
}

// Catches a mix built from excluded or broken slots instead of no mix at all.
TEST (ExportMix, NoQualifyingSlotGivesAnEmptyMix)
{
    auto item = makeItem ({ 1, 2 });
    item.included = {};
    auto mix = zorvi::audio::buildExportMix (item);
    EXPECT_EQ (mix.getNumChannels(), 0);
    EXPECT_EQ (mix.getNumSamples(), 0);

    auto broken = makeItem ({ 1 });
    broken.channelStart[0] = 5; // beyond the audio's channels
    EXPECT_EQ (zorvi::audio::buildExportMix (broken).getNumChannels(), 0);

    auto cleared = makeItem ({ 2 });
    cleared.audio.clear();
    mix = zorvi::audio::buildExportMix (cleared);
    EXPECT_EQ (mix.getNumChannels(), 2);
    EXPECT_EQ (zorvi::audio::measureExportPeak (mix), 0.0f);
}
