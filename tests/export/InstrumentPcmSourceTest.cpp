// The export's audio source for the writer: one rendered cell at a time, shared gain, 24-bit
// conversion, and the QLM cell assembled from the microphone slots. Read back through the writer and
// the test decoder.

#include "export/InstrumentFileRules.h"
#include "export/InstrumentPcmSource.h"

#include "QliTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zorvi::audio;
using namespace zorvi::test::qli;

namespace
{
juce::AudioBuffer<float> makeCell (int channels, int frames, float seed)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, std::sin (seed + 0.37f * static_cast<float> (i) + 1.1f * static_cast<float> (c)) * 1.4f);
    return audio;
}
} // namespace

// Catches audio that does not arrive bit for bit after the shared gain and 24-bit quantisation,
// a mono cell not filling both channels of a stereo file, or a cell rendered more than once.
TEST (InstrumentPcmSource, WrittenAudioMatchesTheQuantisedCells)
{
    const std::vector<juce::AudioBuffer<float>> cells { makeCell (1, 20000, 0.1f), makeCell (2, 17000, 0.7f) };
    auto instrument = makeInstrument (2, 1, 1, 2);
    instrument.cells[0].frameCount = 20000;
    instrument.cells[1].frameCount = 17000;
    const float gain = computeInstrumentSharedGain (1.4f, 0.9885531f);

    std::vector<int> renders;
    InstrumentPcmSource source (cells.size(), [&] (std::size_t index) { renders.push_back (static_cast<int> (index)); return cells[index]; },
                                gain, 2, {});

    TemporaryFolder folder;
    TestKey key;
    const auto path = folder.path ("Snare.qli");
    tovrin::qli::writeFile (path, instrument, source.asAudioSource(), 1, key.key, false, getInstrumentFileLimits(), {});
    const auto decoded = decodeFile (readFileBytes (path), key.bytes);

    EXPECT_EQ (renders, (std::vector<int> { 0, 1 }));
    for (std::size_t cell = 0; cell < cells.size(); ++cell)
    {
        const auto& audio = cells[cell];
        std::size_t mismatches = 0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float x = audio.getSample (std::min (c, audio.getNumChannels() - 1), i) * gain;
                mismatches += decoded.cellSamples[cell][static_cast<std::size_t> (i) * 2 + static_cast<std::size_t> (c)] != toPcm24 (x) ? 1 : 0;
            }
        EXPECT_EQ (mismatches, 0u) << "cell " << cell;
    }
}

// Catches a cancel during the write not ending the export with its own text, or leaving files.
TEST (InstrumentPcmSource, CancelDuringTheWriteEndsTheExport)
{
    const auto cell = makeCell (1, 40000, 0.0f);
    int polls = 0;
    InstrumentPcmSource source (1, [&cell] (std::size_t) { return cell; }, 1.0f, 1, [&polls] { return ++polls >= 2; });

    TemporaryFolder folder;
    TestKey key;
    try
    {
        tovrin::qli::writeFile (folder.path ("x.qli"), makeInstrument (1, 1, 40000, 1), source.asAudioSource(), 1, key.key, false,
                                getInstrumentFileLimits(), {});
        FAIL() << "not cancelled";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ (error.what(), "QLI export cancelled.");
    }
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches a request beyond the cells answered with stale audio.
TEST (InstrumentPcmSource, UnknownCellIsAnError)
{
    InstrumentPcmSource source (1, [] (std::size_t) { return makeCell (1, 10, 0.0f); }, 1.0f, 1, {});
    std::vector<std::int32_t> block (10);
    EXPECT_NO_THROW (source (0, 0, 10, block.data()));
    EXPECT_THROW (source (1, 0, 10, block.data()), std::out_of_range);
}

// Catches QLM channels out of slot order, a silent slot dropping its channels (shifting the next
// microphone), gain applied to the microphones, or a bad channel range accepted.
TEST (InstrumentPcmSource, QlmCellPutsMicrophonesSideBySide)
{
    const auto recorded = makeCell (4, 50, 0.3f); // slot A on channels 0-1, slot B on 2, slot C on 3
    const std::vector<QlmSlotRange> slots { { 0, 2, 50 }, { 3, 1, 0 }, { 2, 1, 30 } };

    const auto cell = assembleQlmCell (recorded, slots, 4);
    ASSERT_EQ (cell.getNumChannels(), 4);
    ASSERT_EQ (cell.getNumSamples(), 50);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (cell.getSample (0, i), recorded.getSample (0, i));
        EXPECT_EQ (cell.getSample (1, i), recorded.getSample (1, i));
        EXPECT_EQ (cell.getSample (2, i), 0.0f);
        EXPECT_EQ (cell.getSample (3, i), i < 30 ? recorded.getSample (2, i) : 0.0f);
    }

    juce::AudioBuffer<float> cleared (4, 50);
    cleared.clear();
    const auto silent = assembleQlmCell (cleared, slots, 4);
    EXPECT_EQ (silent.getMagnitude (0, 50), 0.0f);

    EXPECT_THROW (assembleQlmCell (recorded, { { 3, 2, 50 } }, 2), std::runtime_error);
    EXPECT_THROW (assembleQlmCell (recorded, { { -1, 1, 50 } }, 1), std::runtime_error);
    try
    {
        assembleQlmCell (recorded, { { 3, 2, 50 } }, 2);
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ (error.what(), "Invalid QLM source channels.");
    }
}
