// Reading a project document with the program's reader of outside XML (expat building the
// framework's element tree, project/CheckedXml.cpp) beside the framework's own parser, on the
// text the program's own save writes:
//   typical     a 2 x 2 library of 4 samples with 2 slots (about 10 KB of text)
//   full        a 12 x 12 library of 144 samples with 10 slots
//   large       the full library with 100,000 analysed hits of a long stem import
//   old         the full library as older versions wrote it: every point of a sample's overviews an
//               attribute of its own (10,240 attributes on each of the 144 samples)
// and, for the reader alone, documents at its edges:
//   names          as many distinct attribute names as it allows (each new name grows the
//                  framework's pool of names, shared by the process)
//   wide_tag       one tag with 500,000 or 1,000,000 distinct attributes, and the same 1,000,000
//                  names over tags of a thousand each (all refused: more names than allowed)
//   element_names  200,000 elements, each of a name of its own
//   long_value     one attribute of 63 MiB, against the same bytes as 100-byte values
// Each benchmark reports the document's size and its speed in bytes per second.
//
// Every read of the four library documents starts on a heap that has given the last tree's memory
// back to the system, as a program's open of a document does, and the tree is let go outside the
// timing. Reading into a heap that holds the last tree's memory just freed at its top favours a
// reader that frees no block of more than a kilobyte on its way: the allocator gives all that memory
// back at the first such free (expat frees its attribute list when it grows) and the reader then
// takes it again page by page, about a third of its time in the large document on this machine.
// ZQ_BENCH_WARM_HEAP=1 measures that way instead (the tree let go inside the timing, no trim).

#include "SyntheticLibrary.h"

#include "project/CheckedXml.h"
#include "project/ProjectArchive.h"

#include "JuceBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace
{
namespace zp = zorvi::project;
using Processor = ZorviQuendalAudioProcessor;

/** project.xml of the project the processor's save writes. */
juce::String savedProjectText (Processor& processor)
{
    zp::Directory work;
    const auto archive = work.getFolder().getChildFile ("doc.zorvi");
    juce::String error;
    if (! processor.saveProjectFile (archive, juce::XmlElement ("EDITOR"), error))
        throw std::runtime_error (error.toStdString());
    const auto unpacked = work.getFolder().getChildFile ("unpacked");
    unpacked.createDirectory();
    zp::readZip (archive, unpacked, false, {});
    return unpacked.getChildFile ("project.xml").loadFileAsString();
}

const juce::String& documentText (const std::string& name)
{
    static std::map<std::string, juce::String> texts;
    auto& text = texts[name];
    if (text.isNotEmpty())
        return text;

    zorvi::bench::SyntheticLibrarySize size;
    size.cellFrames = 4800;
    if (name == "typical")
    {
        size.columns = size.rows = 2;
        size.slots = 2;
    }
    auto processor = zorvi::bench::makeSyntheticLibrary (size);
    if (name == "old")
    {
        auto document = juce::parseXML (documentText ("full"));
        for (auto* sample : document->getChildWithTagNameIterator ("SAMPLE"))
            sample->deleteAllChildElementsWithTagName ("WAVEFORMS");
        juce::String overviews;
        for (const auto* kind : { "slotWaveformMinimum", "slotWaveformMaximum" })
            for (int s = 0; s < Processor::numCaptureSlots; ++s)
                for (int i = 0; i < Processor::waveformPointsPerSlot; ++i)
                    overviews << kind << "_" << s << "_" << i << "=\"" << juce::String (0.001 * (i % 97)) << "\" ";
        text = document->toString().replace ("<SAMPLE ", "<SAMPLE " + overviews);
        return text;
    }
    if (name == "large")
    {
        const std::lock_guard<std::mutex> lock (processor->importMutex);
        auto& hits = processor->offlineImportAnalysis.hits;
        for (int i = 0; i < 100000; ++i)
        {
            Processor::OfflineImportHit hit;
            hit.sourceSample = (juce::int64) i * 4800;
            hit.timeSeconds = i * 0.1;
            hit.peakDb = -6.0f - (float) (i % 40);
            hit.velocityColumn = i % 12;
            hit.roundRobinRow = (i / 12) % 12;
            hit.included = i % 3 != 0;
            hits.push_back (hit);
        }
    }
    text = savedProjectText (*processor);
    return text;
}

void addCounters (benchmark::State& state, size_t bytes)
{
    state.counters["bytes"] = (double) bytes;
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
}

/** Parses the named document on every iteration with the given reader. */
template <typename Reader>
void readDocument (benchmark::State& state, const std::string& name, Reader read)
{
    const auto& text = documentText (name);
    const bool freshHeap = std::getenv ("ZQ_BENCH_WARM_HEAP") == nullptr;
    for (auto _ : state)
    {
        auto tree = read (text);
        if (tree == nullptr)
            state.SkipWithError ("the document was refused");
        benchmark::DoNotOptimize (tree);
        if (freshHeap)
        {
            state.PauseTiming();
            tree.reset();
            ::malloc_trim (0);
            state.ResumeTiming();
        }
    }
    addCounters (state, text.getNumBytesAsUTF8());
}

void checkedReader (benchmark::State& state, const std::string& name)
{
    readDocument (state, name, [] (const juce::String& text) { return zp::parseCheckedXml (text); });
}

void frameworkParser (benchmark::State& state, const std::string& name)
{
    readDocument (state, name, [] (const juce::String& text) { return juce::parseXML (text); });
}

void allAttributeNamesAllowed (benchmark::State& state)
{
    std::string text ("<R>");
    for (int i = 0; i < zp::maxXmlAttributeNames; ++i)
        text += (i % 1000 == 0 ? std::string (i == 0 ? "<E" : "/><E") : std::string()) + " n" + std::to_string (i) + "=\"\"";
    text += "/></R>";
    for (auto _ : state)
    {
        auto tree = zp::parseCheckedXml (text.data(), text.size());
        if (tree == nullptr)
            state.SkipWithError ("the reader refused the document");
        benchmark::DoNotOptimize (tree);
    }
    addCounters (state, text.size());
}
/** Parses the text once per iteration with the checked reader; `accepted` says what it should do. */
void readEdgeDocument (benchmark::State& state, const std::string& text, bool accepted)
{
    for (auto _ : state)
    {
        auto tree = zp::parseCheckedXml (text.data(), text.size());
        if ((tree != nullptr) != accepted)
            state.SkipWithError (accepted ? "the reader refused the document" : "the reader accepted the document");
        benchmark::DoNotOptimize (tree);
    }
    addCounters (state, text.size());
}

/** `count` distinct attribute names in tags of `perTag` each. */
std::string attributesInTags (int count, int perTag)
{
    std::string text ("<R>");
    for (int i = 0; i < count; ++i)
        text += (i % perTag == 0 ? std::string (i == 0 ? "<E" : "/><E") : std::string()) + " n" + std::to_string (i) + "=\"\"";
    return text + "/></R>";
}

void wideTag (benchmark::State& state)
{
    const auto attributes = (int) state.range (0);
    const auto perTag = (int) state.range (1);
    readEdgeDocument (state, attributesInTags (attributes, perTag), false);
}

void elementNames (benchmark::State& state)
{
    std::string text ("<R>");
    for (int i = 0; i < 200000; ++i)
        text += "<e" + std::to_string (i) + "/>";
    text += "</R>";
    // Accepted before the reader counted element names, refused since.
    for (auto _ : state)
        benchmark::DoNotOptimize (zp::parseCheckedXml (text.data(), text.size()));
    addCounters (state, text.size());
}

void longValue (benchmark::State& state)
{
    constexpr size_t bytes = 63u << 20;
    std::string text;
    if (state.range (0) == 0)
    {
        text = "<R a=\"" + std::string (bytes, 'x') + "\"/>";
    }
    else
    {
        text = "<R>";
        for (size_t done = 0; done < bytes; done += 100)
            text += "<E a=\"" + std::string (100, 'x') + "\"/>";
        text += "</R>";
    }
    readEdgeDocument (state, text, true);
}
} // namespace

BENCHMARK_CAPTURE (checkedReader, typical, std::string ("typical"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (frameworkParser, typical, std::string ("typical"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedReader, full, std::string ("full"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (frameworkParser, full, std::string ("full"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedReader, large, std::string ("large"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (frameworkParser, large, std::string ("large"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedReader, old, std::string ("old"))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (frameworkParser, old, std::string ("old"))->Unit (benchmark::kMillisecond);
BENCHMARK (allAttributeNamesAllowed)->Name ("names")->Unit (benchmark::kMillisecond);
BENCHMARK (wideTag)->Name ("wide_tag")->Args ({ 500000, 500000 })->Args ({ 1000000, 1000000 })->Args ({ 1000000, 1000 })->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (elementNames)->Name ("element_names")->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (longValue)->Name ("long_value")->Arg (0)->Arg (1)->Iterations (2)->Unit (benchmark::kMillisecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
