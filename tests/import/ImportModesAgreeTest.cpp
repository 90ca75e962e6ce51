// One analysis gives one answer: a stem imported directly and the same stem analysed and built from
// its unchanged review end in the same matrix (or the same refusal), for every format the stem
// reader takes, every damage it accepts, and stems recorded quiet (peaking at -40 dBFS) or hot
// (above full scale where the format holds it, clipped where it does not). Stems are generated here
// at 16 kHz; the MP3 ones start from the one MP3 fixture, as the build has no MP3 encoder (its
// level is changed through its frames' global gains).

#include "audiofile/OutsideAudioFile.h"
#include "engine/PluginProcessor.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Processor = ZorviQuendalAudioProcessor;
using namespace zorvi::testing;

namespace
{
constexpr double rate = 16000.0;

/** Five velocity layers played as pairs, evenly spaced, so neither the timing nor a loudness
    gap alone tells the layout: the stem the two modes read differently when each guessed its own. */
juce::AudioBuffer<float> fiveVelocityPairs()
{
    std::vector<SyntheticHit> hits;
    const float levels[] = { 0.08f, 0.14f, 0.24f, 0.4f, 0.7f };
    for (int k = 0; k < 10; ++k)
        hits.push_back ({ framesFor (200.0 + 450.0 * k, rate), levels[k / 2] * (k % 2 == 0 ? 1.0f : 0.93f), 35.0 });
    auto audio = makeSilence (1, framesFor (4900.0, rate));
    addDecayingNoiseHits (audio, 0, rate, hits, 5);
    return audio;
}

/** How loud the stem was recorded. */
enum class Level
{
    asRecorded,
    quiet, ///< its peak at -40 dBFS: its softest hits below the live capture's store floor
    hot    ///< 12 dB over full scale where the format holds it (float WAV and RF64, Ogg Vorbis, MP3), else clipped
};

const char* nameOf (Level level)
{
    switch (level)
    {
        case Level::asRecorded: return "as recorded";
        case Level::quiet: return "quiet";
        case Level::hot: return "hot";
    }
    return "";
}

/** The gain that brings a stem of peak `peak` to the level. */
float gainFor (Level level, float peak)
{
    switch (level)
    {
        case Level::asRecorded: return 1.0f;
        case Level::quiet: return 0.01f / peak;
        case Level::hot: return 4.0f / peak;
    }
    return 1.0f;
}

enum class Damage
{
    none,
    cutMidFile,
    garbageFrames,
    wrongExtension
};

const char* nameOf (Damage damage)
{
    switch (damage)
    {
        case Damage::none: return "valid";
        case Damage::cutMidFile: return "cut mid-file";
        case Damage::garbageFrames: return "garbage frames";
        case Damage::wrongExtension: return "wrong extension";
    }
    return "";
}

/** Pseudo-random bytes, the same on every machine. */
AudioBytes noiseBytes (size_t count, std::uint32_t seed)
{
    AudioBytes out;
    std::uint32_t state = seed * 2654435761u + 1u;
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        out.push_back ((char) (state >> 24));
    }
    return out;
}

struct Format
{
    juce::String label;
    juce::String extension;       ///< the format's own extension
    juce::String otherExtension;  ///< another format's extension, for the wrong-extension case
};

const Format formats[] = {
    { "WAV", ".wav", ".aiff" },   { "AIFF", ".aiff", ".wav" },   { "RF64", ".wav", ".flac" },
    { "FLAC", ".flac", ".wav" },  { "Ogg Vorbis", ".ogg", ".mp3" }, { "MP3", ".mp3", ".ogg" },
};

/** The valid bytes of a format at a level: the five velocity pairs, or for MP3 the fixture. */
AudioBytes validBytes (const Format& format, const juce::File& scratch, Level level = Level::asRecorded)
{
    if (format.label == "MP3")
    {
        const auto fixture = readAudioBytes (mp3HitsFixture());
        if (level == Level::asRecorded)
            return fixture;
        // Global-gain steps of 1.5 dB from the fixture's own peak.
        const auto opened = zorvi::audio::openOutsideAudioFile (mp3HitsFixture(), zorvi::audio::StreamCheck::wholeStream);
        juce::AudioBuffer<float> decoded ((int) opened.reader->numChannels, (int) opened.reader->lengthInSamples);
        opened.reader->read (decoded.getArrayOfWritePointers(), decoded.getNumChannels(), 0, decoded.getNumSamples());
        const auto peak = decoded.getMagnitude (0, decoded.getNumSamples());
        return withMpegGainSteps (fixture, juce::roundToInt (4.0 * std::log2 (gainFor (level, peak))));
    }
    auto audio = fiveVelocityPairs();
    audio.applyGain (gainFor (level, audio.getMagnitude (0, audio.getNumSamples())));
    // A float WAV or RF64 holds a hot stem as it is; the integer formats clip it.
    const bool floatWav = level == Level::hot && (format.label == "WAV" || format.label == "RF64");
    if (format.label == "RF64" || floatWav)
    {
        WavSpec shape;
        shape.rf64 = format.label == "RF64";
        shape.formatTag = floatWav ? 3 : 1;
        shape.bitsPerSample = floatWav ? 32 : 16;
        shape.samples = interleavedSamples (audio, floatWav ? 32 : 16, true, floatWav);
        shape.ds64DataBytes = shape.samples.size();
        return makeWav (shape);
    }
    const auto file = scratch.getChildFile ("source" + format.extension);
    EXPECT_TRUE (writeAudioFile (file, audio, rate, 16));
    return readAudioBytes (file);
}

AudioBytes damaged (AudioBytes bytes, const Format& format, Damage damage)
{
    const auto middle = bytes.size() / 2;
    switch (damage)
    {
        case Damage::none:
        case Damage::wrongExtension:
            return bytes;
        case Damage::cutMidFile:
            return bytes.substr (0, middle);
        case Damage::garbageFrames:
            // For MP3, random contents behind intact frame headers, which the decoder takes as
            // frames (and turns into values beyond full scale).
            if (format.label == "MP3")
                return withGarbageMpegFrames (bytes, 6, 9);
            // Random bytes over the middle: broken frames in a compressed stream, loud noise in PCM.
            return bytes.replace (middle, 600, noiseBytes (600, 3));
    }
    return bytes;
}

/** What one import left in the matrix: its size and, per cell, the hit's slice (length and peak),
    or the refusal's text. */
struct Outcome
{
    bool ok = false;
    juce::String refusal;
    int columns = 0, rows = 0;
    std::vector<std::pair<int, float>> cells;

    bool operator== (const Outcome& other) const
    {
        if (ok != other.ok || refusal != other.refusal || columns != other.columns || rows != other.rows
            || cells.size() != other.cells.size())
            return false;
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i].first != other.cells[i].first || std::abs (cells[i].second - other.cells[i].second) > 1.0e-6f)
                return false;
        return true;
    }
};

std::ostream& operator<< (std::ostream& out, const Outcome& outcome)
{
    if (! outcome.ok)
        return out << "refused: " << outcome.refusal;
    out << "V" << outcome.columns << " x RR" << outcome.rows << ":";
    for (const auto& [length, peak] : outcome.cells)
        out << " " << length << "/" << peak;
    return out;
}

Outcome refusal (const juce::String& text)
{
    Outcome outcome;
    outcome.refusal = text;
    return outcome;
}

Outcome matrixOf (Processor& processor)
{
    Outcome outcome;
    outcome.ok = true;
    outcome.columns = processor.columns.load();
    outcome.rows = processor.rows.load();
    for (int r = 0; r < outcome.rows; ++r)
        for (int c = 0; c < outcome.columns; ++c)
        {
            const int index = processor.matrixTable[(size_t) (c + r * Processor::maxMatrixSize)].sampleIndex;
            if (index < 0 || index >= (int) processor.samples.size())
            {
                outcome.cells.push_back ({ -1, 0.0f });
                continue;
            }
            const auto& raw = processor.samples[(size_t) index].raw;
            outcome.cells.push_back ({ raw.getNumSamples(), raw.getMagnitude (0, raw.getNumSamples()) });
        }
    return outcome;
}

struct ImportModesAgree : ::testing::Test
{
    zorvi::test::ScopedTemporaryFolder folder;
    Processor processor;

    void SetUp() override { processor.resetToDefaultPresetState(); }

    /** Analyses the stem and builds the analysis exactly as the review handed it over. */
    Outcome throughTheReview (const juce::File& stem)
    {
        Processor::OfflineImportAnalysis analysis;
        juce::String message;
        if (! processor.processAudioStems ({ stem }, 0, message, nullptr, &analysis, nullptr))
            return refusal (message);
        // The analysis states its counts as the analysis holds them.
        const int cells = analysis.velocityColumns * analysis.roundRobinRows;
        const auto extras = std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const auto& h) { return ! h.included; });
        EXPECT_TRUE (message.startsWith ("Detected " + juce::String ((int) analysis.hits.size()) + " hits, V"
                                         + juce::String (analysis.velocityColumns) + " x RR" + juce::String (analysis.roundRobinRows) + ", "
                                         + juce::String ((int) extras) + " extra ("))
            << message;
        EXPECT_EQ ((int) analysis.hits.size() - cells, (int) extras);
        if (! processor.processAudioStems (analysis.sourceFiles, analysis.leadFileIndex, message, nullptr, nullptr, &analysis))
            return refusal ("review refused: " + message);
        expectSummaryStatesTheMatrix (message);
        return matrixOf (processor);
    }

    Outcome direct (const juce::File& stem)
    {
        juce::String message;
        if (! processor.processAudioStems ({ stem }, 0, message, nullptr, nullptr, nullptr))
            return refusal (message);
        expectSummaryStatesTheMatrix (message);
        return matrixOf (processor);
    }

    /** Analyses the stem: the positions it detects, in order, and the analysis itself. */
    std::vector<juce::int64> detectedPositions (const juce::File& stem, Processor::OfflineImportAnalysis& analysis)
    {
        juce::String message;
        EXPECT_TRUE (processor.processAudioStems ({ stem }, 0, message, nullptr, &analysis, nullptr)) << message;
        std::vector<juce::int64> positions;
        for (const auto& hit : analysis.hits)
            positions.push_back (hit.sourceSample);
        return positions;
    }

    /** The library holds one sample per position, in capture order, each holding the untrimmed
        slice from 50 ms before its position to the next position (at most 5 s after it). */
    void expectSlicesEndAtTheNextPosition (const std::vector<juce::int64>& positions, juce::int64 leadLength)
    {
        std::vector<const Processor::CapturedSample*> byCapture;
        for (const auto& sample : processor.samples)
            byCapture.push_back (&sample);
        std::stable_sort (byCapture.begin(), byCapture.end(), [] (auto* a, auto* b) { return a->sourceOrder < b->sourceOrder; });
        ASSERT_EQ (byCapture.size(), positions.size());
        const juce::int64 before = 800, longest = 80000; // 50 ms and 5 s at 16 kHz
        for (size_t k = 0; k < positions.size(); ++k)
        {
            const auto p = positions[k];
            const auto next = k + 1 < positions.size() ? positions[k + 1] : leadLength;
            const auto length = std::min ({ p + longest, next, leadLength }) - std::max ((juce::int64) 0, p - before);
            EXPECT_EQ ((juce::int64) byCapture[k]->raw.getNumSamples(), length) << "hit " << k;
        }
    }

    /** The build's summary counts what the library and matrix hold. */
    void expectSummaryStatesTheMatrix (const juce::String& message)
    {
        int filled = 0;
        for (const auto& cell : processor.matrixTable)
            filled += cell.sampleIndex >= 0 ? 1 : 0;
        EXPECT_EQ (filled, (int) processor.samples.size());
        EXPECT_EQ (processor.filledCellCount.load(), filled);
        EXPECT_TRUE (message.startsWith ("Imported 1 stems, sliced " + juce::String ((int) processor.samples.size()) + " hits into V"
                                         + juce::String (processor.columns.load()) + " x RR" + juce::String (processor.rows.load()) + " ("))
            << message;
    }
};
} // namespace

// Catches the direct import and the review each guessing their own layout (a valid MP3 was V5 x
// RR2 in the review and V4 x RR3 direct; damaged FLAC and Ogg Vorbis stems likewise), or storing
// by floors of their own (a quiet stem's soft hits were left out of the direct build, which then
// estimated V4 where the review built V5): over every format, damage and level, both modes give
// the same matrix from the same hits, or the same refusal.
TEST_F (ImportModesAgree, DirectImportAndReviewBuildTheSameMatrix)
{
    int built = 0, cases = 0;
    for (const auto level : { Level::asRecorded, Level::quiet, Level::hot })
        for (const auto& format : formats)
        {
            const auto valid = validBytes (format, folder.get(), level);
            for (const auto damage : { Damage::none, Damage::cutMidFile, Damage::garbageFrames, Damage::wrongExtension })
            {
                SCOPED_TRACE ((format.label + ", " + nameOf (level) + ", " + nameOf (damage)).toStdString());
                const auto extension = damage == Damage::wrongExtension ? format.otherExtension : format.extension;
                const auto stem = folder.get().getChildFile (format.label.removeCharacters (" ") + "-" + juce::String ((int) level) + "-"
                                                             + juce::String ((int) damage) + extension);
                writeAudioBytes (stem, damaged (valid, format, damage));

                const auto reviewed = throughTheReview (stem);
                const auto directly = direct (stem);
                EXPECT_EQ (directly, reviewed);
                // The order of the two runs does not matter either.
                EXPECT_EQ (throughTheReview (stem), directly);
                built += reviewed.ok ? 1 : 0;
                ++cases;
            }
        }
    // Most cases must reach a matrix, or the comparison proves little.
    EXPECT_GE (built, cases * 3 / 4) << built << " of " << cases;
}

// Catches a quiet stem whose soft hits one of the two builds leaves out (the direct build stored
// only hits above 0.006, -44.4 dBFS, and estimated its matrix from those): the five pairs peaking at
// -40 dBFS, whose softest detected hits lie below that, are stored and placed whole by both builds,
// in one matrix.
TEST_F (ImportModesAgree, EveryHitOfAQuietStemIsBuiltByBothModes)
{
    const auto stem = folder.get().getChildFile ("quiet.wav");
    writeAudioBytes (stem, validBytes (formats[0], folder.get(), Level::quiet));
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (processor.processAudioStems ({ stem }, 0, message, nullptr, &analysis, nullptr)) << message;
    const auto detected = analysis.hits.size();
    ASSERT_GE (detected, 6u);
    float softest = 0.0f;
    for (const auto& hit : analysis.hits)
        softest = juce::jmin (softest, hit.peakDb);
    ASSERT_LT (softest, -44.4f) << "no hit below the live capture's store floor";

    Outcome outcomes[2];
    for (const bool reviewed : { false, true })
    {
        SCOPED_TRACE (reviewed ? "through the review" : "directly");
        auto& outcome = outcomes[reviewed ? 1 : 0];
        outcome = reviewed ? throughTheReview (stem) : direct (stem);
        ASSERT_TRUE (outcome.ok) << outcome;
        EXPECT_EQ (processor.samples.size(), detected);
        EXPECT_EQ (processor.filledCellCount.load(), (int) detected);
        EXPECT_EQ (outcome.columns, analysis.velocityColumns);
        EXPECT_EQ (outcome.rows, analysis.roundRobinRows);
    }
    EXPECT_EQ (outcomes[0], outcomes[1]);
}

// Catches a cut MP3 stem whose hits land later than in the whole file (the encoder's delay, 1,105
// samples or 69 ms here, was left in once the file held fewer frames than its Info frame says),
// out of time with a room stem recorded beside it: the hits of the first half of the fixture are
// found where the whole file's are, within 3 ms (each stem's detection levels follow its own peak,
// which moves a refined attack by a few samples).
TEST_F (ImportModesAgree, ACutMp3StemKeepsTheWholeFilesTiming)
{
    Processor::OfflineImportAnalysis wholeAnalysis, cutAnalysis;
    const auto bytes = readAudioBytes (mp3HitsFixture());
    const auto whole = detectedPositions (mp3HitsFixture(), wholeAnalysis);
    const auto cut = folder.get().getChildFile ("cut.mp3");
    writeAudioBytes (cut, bytes.substr (0, bytes.size() / 2));
    const auto ofCut = detectedPositions (cut, cutAnalysis);
    ASSERT_GE (ofCut.size(), 5u);
    ASSERT_GE (whole.size(), ofCut.size());
    for (size_t k = 0; k + 1 < ofCut.size(); ++k) // the last may be cut by the file's end
        EXPECT_LE (std::abs (ofCut[k] - whole[k]), (juce::int64) 48) << "hit " << k << ": " << ofCut[k] << " against " << whole[k];
}

// Catches a direct import (and a re-processing without a reviewed analysis, which builds directly)
// that drops the hits the proposal leaves over (a count without an exact grid: 13 hits). The direct
// build keeps all 13, each in a cell of a matrix that holds them, sliced at the detected positions;
// the unchanged review builds only the hits its proposal placed (it names the others "extra", for
// the user to place by choosing another matrix), each slice ending at the next placed hit.
TEST_F (ImportModesAgree, HitsTheProposalLeavesOverAreKeptByTheDirectBuild)
{
    std::vector<SyntheticHit> hits;
    for (int k = 0; k < 13; ++k)
        hits.push_back ({ framesFor (200.0 + 380.0 * k, rate), 0.06f + 0.05f * (float) (k % 5) + 0.01f * (float) k, 35.0 });
    auto audio = makeSilence (1, framesFor (5400.0, rate));
    addDecayingNoiseHits (audio, 0, rate, hits, 7);
    const auto stem = folder.get().getChildFile ("thirteen.wav");
    ASSERT_TRUE (writeAudioFile (stem, audio, rate, 24));

    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (processor.processAudioStems ({ stem }, 0, message, nullptr, &analysis, nullptr)) << message;
    ASSERT_EQ (analysis.hits.size(), 13u);
    const int cells = analysis.velocityColumns * analysis.roundRobinRows;
    ASSERT_LT (cells, 13) << message;
    std::vector<juce::int64> detected, placed;
    for (const auto& hit : analysis.hits)
    {
        detected.push_back (hit.sourceSample);
        if (hit.included)
            placed.push_back (hit.sourceSample);
    }

    const auto reviewed = throughTheReview (stem);
    ASSERT_TRUE (reviewed.ok) << reviewed;
    EXPECT_EQ ((int) processor.samples.size(), cells);
    expectSlicesEndAtTheNextPosition (placed, analysis.leadLengthSamples);

    const auto directly = direct (stem);
    ASSERT_TRUE (directly.ok) << directly;
    EXPECT_EQ (processor.samples.size(), 13u);
    EXPECT_EQ (processor.filledCellCount.load(), 13);
    EXPECT_GE (processor.columns.load() * processor.rows.load(), 13);
    expectSlicesEndAtTheNextPosition (detected, analysis.leadLengthSamples);

    // The user's next step: re-processing the library without a reviewed analysis keeps them too.
    ASSERT_TRUE (processor.reapplyCurrentProcessingSettings (message, {})) << message;
    EXPECT_TRUE (message.startsWith ("Imported 1 stems, sliced 13 hits into V")) << message;
    EXPECT_EQ (processor.samples.size(), 13u);
    EXPECT_EQ (processor.filledCellCount.load(), 13);
    EXPECT_EQ (matrixOf (processor), directly);
}

// Catches a direct build whose slices are cut anew where every hit is placed (each slice must
// end at the next detected position, as the reviewed build of the unchanged review cuts them).
TEST_F (ImportModesAgree, EverySliceEndsAtTheNextDetectedPosition)
{
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.label.toStdString());
        const auto stem = folder.get().getChildFile ("slices-" + format.label.removeCharacters (" ") + format.extension);
        writeAudioBytes (stem, validBytes (format, folder.get()));

        Processor::OfflineImportAnalysis analysis;
        const auto detected = detectedPositions (stem, analysis);
        ASSERT_FALSE (detected.empty());

        ASSERT_TRUE (direct (stem).ok);
        ASSERT_EQ (processor.samples.size(), analysis.hits.size()) << "every detected hit is stored and placed";
        EXPECT_EQ (processor.filledCellCount.load(), (int) analysis.hits.size());
        expectSlicesEndAtTheNextPosition (detected, analysis.leadLengthSamples);

        ASSERT_TRUE (throughTheReview (stem).ok);
        expectSlicesEndAtTheNextPosition (detected, analysis.leadLengthSamples);
    }
}
