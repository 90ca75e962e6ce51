// The rules by which the export turns the matrix into an instrument file: names, rates, zones,
// microphones, memory estimates, the shared gain and the 24-bit conversion.

#include "export/InstrumentFileRules.h"

#include "QliTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace zorvi::audio;

namespace
{
constexpr float exportMixCeiling = 0.9885531f;

// Runs the call and returns the refusal text; fails the test when nothing is refused.
std::string refusalOf (const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    ADD_FAILURE() << "not refused";
    return {};
}

std::array<InstrumentSlotInput, 10> enabledSlots (std::initializer_list<int> enabled)
{
    std::array<InstrumentSlotInput, 10> slots;
    for (int slot : enabled)
        slots[static_cast<std::size_t> (slot)].enabled = true;
    return slots;
}

std::array<int, 10> channelsOf (std::initializer_list<std::pair<int, int>> slotChannels)
{
    std::array<int, 10> channels {};
    for (const auto& [slot, count] : slotChannels)
        channels[static_cast<std::size_t> (slot)] = count;
    return channels;
}
} // namespace

// Catches zones rounded half up instead of half to even, or not ending at 127.
TEST (InstrumentRules, VelocityZonesRoundHalvesToEven)
{
    EXPECT_EQ (makeInstrumentVelocityZones (12), (std::vector<std::uint8_t> { 11, 21, 32, 42, 53, 64, 74, 85, 95, 106, 116, 127 }));
    EXPECT_EQ (makeInstrumentVelocityZones (2), (std::vector<std::uint8_t> { 64, 127 }));
    EXPECT_EQ (makeInstrumentVelocityZones (1), (std::vector<std::uint8_t> { 127 }));
    for (int columns = 1; columns <= 12; ++columns)
    {
        auto instrument = zorvi::test::qli::makeInstrument (columns, 1, 10);
        instrument.velocityZones = makeInstrumentVelocityZones (columns);
        EXPECT_NO_THROW (tovrin::qli::validateInstrument (instrument, getInstrumentFileLimits())) << columns;
    }
}

// Catches an export name used untrimmed or unsanitised, or an empty name not replaced.
TEST (InstrumentRules, InstrumentNameIsLegalOrArticulation)
{
    EXPECT_EQ (makeInstrumentName ("  Snare  "), "Snare");
    EXPECT_EQ (makeInstrumentName (""), "articulation");
    EXPECT_EQ (makeInstrumentName ("   "), "articulation");
    EXPECT_EQ (makeInstrumentName ("Kit: A/B"), juce::File::createLegalFileName ("Kit: A/B"));
}

// Catches an existing instrument file overwritten or numbered differently from the rule.
TEST (InstrumentRules, FileNamesAreMadeUnique)
{
    zorvi::test::qli::TemporaryFolder temporary;
    const auto& folder = temporary.folder;
    const auto first = getUniqueInstrumentFile (folder, "Snare", false);
    EXPECT_EQ (first.getFileName(), "Snare.qli");
    ASSERT_TRUE (first.create().wasOk());
    EXPECT_EQ (getUniqueInstrumentFile (folder, "Snare", false).getFileName(), "Snare2.qli");
    EXPECT_EQ (getUniqueInstrumentFile (folder, "Snare", true).getFileName(), "Snare.qlm");

    ASSERT_TRUE (folder.getChildFile ("Kit1.qli").create().wasOk());
    EXPECT_EQ (getUniqueInstrumentFile (folder, "Kit1", false).getFileName(), "Kit1_2.qli");
    EXPECT_EQ (getUniqueInstrumentFile (folder, makeInstrumentName (""), false).getFileName(), "articulation.qli");
}

// Catches the result line in another form.
TEST (InstrumentRules, ResultLineNamesFileAndMatrix)
{
    EXPECT_EQ (makeInstrumentExportResultLine (juce::File ("/x/Snare.qli"), 12, 12), "Exported Snare.qli (12 VV x 12 RR)");
}

// Catches an incomplete matrix passed on to the writer.
TEST (InstrumentRules, IncompleteMatrixIsRefused)
{
    EXPECT_EQ (refusalOf ([] { checkCompleteInstrumentMatrix (11, 4, 3); }), "QLI requires a complete VV x RR matrix.");
    EXPECT_EQ (refusalOf ([] { checkCompleteInstrumentMatrix (0, 0, 1); }), "QLI requires a complete VV x RR matrix.");
    EXPECT_NO_THROW (checkCompleteInstrumentMatrix (12, 4, 3));
}

// Catches fractional, out-of-range or non-finite target rates accepted, or the settings' rate not
// preferred over the source rate.
TEST (InstrumentRules, TargetRateRules)
{
    EXPECT_EQ (resolveInstrumentTargetRate (22050.0, 48000.0), 22050.0);
    EXPECT_EQ (resolveInstrumentTargetRate (0.0, 44100.0), 44100.0);
    for (const double bad : { 384001.0, 7999.0, 44100.5, std::numeric_limits<double>::infinity() })
        EXPECT_EQ (refusalOf ([bad] { resolveInstrumentTargetRate (bad, 48000.0); }), "Choose a supported export sample rate.") << bad;
    for (const double badSource : { 500000.0, 44100.25, std::nan ("") })
        EXPECT_EQ (refusalOf ([badSource] { resolveInstrumentTargetRate (0.0, badSource); }), "Choose a supported export sample rate.") << badSource;
}

// Catches cells of different rates mixed into one file when the source rates are kept.
TEST (InstrumentRules, MixedRatesAreRefusedOnlyWhenKeepingSourceRates)
{
    const double target = resolveInstrumentTargetRate (0.0, 44100.0);
    EXPECT_NO_THROW (checkInstrumentCellRate (0.0, 44100.0, target));
    EXPECT_EQ (refusalOf ([target] { checkInstrumentCellRate (0.0, 48000.0, target); }),
               "Sources have different rates. Choose one QLI export sample rate.");
    EXPECT_NO_THROW (checkInstrumentCellRate (48000.0, 44100.0, 48000.0));
}

// Catches the estimate ignoring resampling, the channel count or bad source rates.
TEST (InstrumentRules, RenderEstimateLimits)
{
    // 1 GiB exactly: 2 channels x 4 bytes x 134,217,728 frames after doubling the rate.
    EXPECT_NO_THROW (checkInstrumentRenderEstimate ({ { 67108864, 24000.0 } }, 48000.0, 2));
    EXPECT_EQ (refusalOf ([] { checkInstrumentRenderEstimate ({ { 67108865, 24000.0 } }, 48000.0, 2); }),
               "QLI exceeds the supported rendered memory limit.");
    EXPECT_EQ (refusalOf ([] { checkInstrumentRenderEstimate ({ { 100, 48000.0 }, { 100, 7999.0 } }, 48000.0, 2); }),
               "Unsupported source sample rate.");
    EXPECT_EQ (refusalOf ([] { checkInstrumentRenderEstimate ({ { 100, std::nan ("") } }, 48000.0, 2); }), "Unsupported source sample rate.");
    EXPECT_NO_THROW (checkInstrumentRenderEstimate ({ { 0, 768000.0 } }, 48000.0, 20));
}

// Catches the decoded limit off by one or computed with a wrapping product.
TEST (InstrumentRules, DecodedSizeLimit)
{
    EXPECT_NO_THROW (checkInstrumentDecodedSize (134217728, 2));
    EXPECT_EQ (refusalOf ([] { checkInstrumentDecodedSize (134217729, 2); }), "QLI exceeds the supported decoded memory limit.");
    EXPECT_EQ (refusalOf ([] { checkInstrumentDecodedSize (~0ull / 2, 20); }), "QLI exceeds the supported decoded memory limit.");
}

// Catches NaN or infinite samples passed on to the PCM conversion.
TEST (InstrumentRules, NonFiniteAudioIsRefused)
{
    juce::AudioBuffer<float> audio (2, 8);
    audio.clear();
    EXPECT_NO_THROW (checkInstrumentAudioFinite (audio));
    for (const float bad : { std::numeric_limits<float>::infinity(), std::nanf ("") })
    {
        audio.setSample (1, 7, bad);
        EXPECT_EQ (refusalOf ([&audio] { checkInstrumentAudioFinite (audio); }), "MIX contains non-finite audio.");
    }
}

// Catches microphones chosen by mute or solo instead of enabled-and-recorded, out of slot order, or
// with their mix defaults lost.
TEST (InstrumentRules, MicrophonesComeFromEnabledRecordedSlots)
{
    auto slots = enabledSlots ({ 0, 2, 5, 7 });
    slots[0].name = "Overheads";
    slots[0].outputGainDb = -3.25f;
    slots[2].muted = true;
    slots[2].polarityInverted = true;
    slots[3].name = "Disabled but recorded";
    // Slot 0 stereo, slot 2 mono, slot 3 recorded but disabled, slot 5 enabled but never recorded.
    const std::vector<std::array<int, 10>> cells (4, channelsOf ({ { 0, 2 }, { 2, 1 }, { 3, 1 } }));

    const auto layout = chooseInstrumentMicrophones (slots, cells);
    EXPECT_EQ (layout.slots, (std::vector<int> { 0, 2 }));
    EXPECT_EQ (layout.channelTotal, 3);
    ASSERT_EQ (layout.microphones.size(), 2u);
    EXPECT_EQ (layout.microphones[0].name, "Overheads");
    EXPECT_EQ (layout.microphones[0].channels, 2);
    EXPECT_EQ (layout.microphones[0].gainMilliDb, -3250);
    EXPECT_FALSE (layout.microphones[0].muted);
    EXPECT_EQ (layout.microphones[1].name, "Mic 3");
    EXPECT_EQ (layout.microphones[1].channels, 1);
    EXPECT_TRUE (layout.microphones[1].muted);
    EXPECT_TRUE (layout.microphones[1].polarityInverted);
    EXPECT_EQ (layout.microphones[1].pan, 0);
}

// Catches microphone layouts the player cannot read being written.
TEST (InstrumentRules, MicrophoneLayoutRefusals)
{
    const auto slots = enabledSlots ({ 1 });
    const std::vector<std::array<int, 10>> missingInFirst { channelsOf ({}), channelsOf ({ { 1, 1 } }) };
    const std::vector<std::array<int, 10>> threeChannels { channelsOf ({ { 1, 3 } }) };
    const std::vector<std::array<int, 10>> changing { channelsOf ({ { 1, 1 } }), channelsOf ({ { 1, 2 } }) };
    const std::vector<std::array<int, 10>> none { channelsOf ({ { 4, 2 } }) };

    EXPECT_EQ (refusalOf ([&] { chooseInstrumentMicrophones (slots, missingInFirst); }), "QLM requires every enabled microphone in every cell.");
    EXPECT_EQ (refusalOf ([&] { chooseInstrumentMicrophones (slots, threeChannels); }), "QLM microphones must be mono or stereo.");
    EXPECT_EQ (refusalOf ([&] { chooseInstrumentMicrophones (slots, changing); }), "QLM requires identical microphone layouts in every cell.");
    EXPECT_EQ (refusalOf ([&] { chooseInstrumentMicrophones (slots, none); }), "QLM requires at least one enabled microphone.");
}

// Catches gains rounded half away from zero, or computed in double precision.
TEST (InstrumentRules, GainMilliDbRoundsHalvesToEven)
{
    EXPECT_EQ (toGainMilliDb (0.0f), 0);
    EXPECT_EQ (toGainMilliDb (-6.0f), -6000);
    EXPECT_EQ (toGainMilliDb (0.0005f), 0);   // 0.5 after the float product: to even
    EXPECT_EQ (toGainMilliDb (0.0015f), 2);   // 1.5: to even
    EXPECT_EQ (toGainMilliDb (24.0f), 24000);
}

// Catches the shared gain or its record computed with the wrong precision or rounding, and the
// headroom limit missing.
TEST (InstrumentRules, SharedGainAndPcmGain)
{
    const float g = computeInstrumentSharedGain (1.5f, exportMixCeiling);
    EXPECT_NEAR (g, 0.659, 0.001);
    EXPECT_EQ (computeQlmPcmGain (g), 3621825u);
    EXPECT_NEAR (computeInstrumentMixReductionDb (g), -3.621825f, 1.0e-4f);

    EXPECT_EQ (computeInstrumentSharedGain (exportMixCeiling, exportMixCeiling), 1.0f);
    EXPECT_EQ (computeInstrumentSharedGain (0.5f, exportMixCeiling), 1.0f);
    EXPECT_EQ (computeQlmPcmGain (1.0f), 0u);
    EXPECT_EQ (computeInstrumentMixReductionDb (1.0f), 0.0f);
    EXPECT_EQ (computeInstrumentMixReductionDb (0.0f), -100.0f);
    EXPECT_EQ (computeInstrumentMixReductionDb (1.0e-7f), -100.0f);

    EXPECT_NO_THROW (computeQlmPcmGain (1.5848926e-05f));
    EXPECT_LE (computeQlmPcmGain (1.5848926e-05f), 96000000u);
    const float tooQuiet = std::nextafter (1.5848926e-05f, 0.0f);
    EXPECT_EQ (refusalOf ([tooQuiet] { computeQlmPcmGain (tooQuiet); }), "QLM source exceeds supported PCM headroom.");
    EXPECT_EQ (refusalOf ([] { computeQlmPcmGain (computeInstrumentSharedGain (1.0e6f, exportMixCeiling)); }),
               "QLM source exceeds supported PCM headroom.");
}

// Catches the float-to-24-bit conversion clipping, rounding or treating NaN differently.
TEST (InstrumentRules, Pcm24Conversion)
{
    EXPECT_EQ (toPcm24 (1.0f), 8388607);
    EXPECT_EQ (toPcm24 (1.5f), 8388607);
    EXPECT_EQ (toPcm24 (-1.0f), -8388608);
    EXPECT_EQ (toPcm24 (-7.0f), -8388608);
    EXPECT_EQ (toPcm24 (0.5f), 4194304);
    EXPECT_EQ (toPcm24 (-0.5f), -4194304);
    EXPECT_EQ (toPcm24 (0.0f), 0);
    EXPECT_EQ (toPcm24 (std::nanf ("")), 0);
    EXPECT_EQ (toPcm24 (std::nextafter (1.0f, 0.0f)), 8388607);
    EXPECT_EQ (toPcm24 (std::nextafter (-1.0f, 0.0f)), -8388608);
}

// Catches a mono cell filling only channel 0 of a stereo file, or channels interleaved wrongly.
TEST (InstrumentRules, PcmBlockInterleavesAndDuplicatesMono)
{
    juce::AudioBuffer<float> mono (1, 4);
    for (int i = 0; i < 4; ++i)
        mono.setSample (0, i, 0.25f * static_cast<float> (i));
    std::vector<std::int32_t> out (2 * 3, -1);
    fillInstrumentPcmBlock (mono, 1, 3, 2, out.data());
    EXPECT_EQ (out, (std::vector<std::int32_t> { toPcm24 (0.25f), toPcm24 (0.25f), toPcm24 (0.5f), toPcm24 (0.5f), toPcm24 (0.75f), toPcm24 (0.75f) }));

    juce::AudioBuffer<float> stereo (2, 2);
    stereo.setSample (0, 0, 0.5f);
    stereo.setSample (1, 0, -0.5f);
    stereo.setSample (0, 1, 1.0f);
    stereo.setSample (1, 1, -1.0f);
    std::vector<std::int32_t> interleaved (4);
    fillInstrumentPcmBlock (stereo, 0, 2, 2, interleaved.data());
    EXPECT_EQ (interleaved, (std::vector<std::int32_t> { 4194304, -4194304, 8388607, -8388608 }));

    EXPECT_THROW (fillInstrumentPcmBlock (stereo, 1, 2, 2, interleaved.data()), std::out_of_range);
}
