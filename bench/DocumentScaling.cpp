// How the cost of every document the program reads or writes grows with the document. For each
// document, one dimension at a time grows alone through n, 2n, 4n and 8n (the rest stays as the
// program writes it), and each path that reads or writes the document is timed at each size; the
// growth exponent between two steps is log2 of the ratio of their times (1 for a linear path, 2 for
// a quadratic one).
//
//   project      open           openProjectFile (the editor's job thread)
//                restore        what the window does with the opened project: the editor's
//                               restoreProjectEditorState (its EDITOR, DRAFT and BATCH state), the
//                               instrument restore (an instrument the machine does not have) and
//                               the new saved baseline (message thread)
//                save           the job of the editor's Save of that project (its job thread)
//                save window    the longest the message thread is held by that Save: the editor's
//                               own part before the job, and each message and timer tick until its
//                               completion has run
//   settings     read, write    the application settings file: SharedPropertiesFile reading it, and
//                               one value set and merged into it
//   ui settings  read, write    readUiPreferences and updateUiPreferences of one value
//   presets      window         what the window's construction spends on the presets file
//                               (startReadingUserPresets: the read itself only for a file of at
//                               most a megabyte; a larger one is read on a thread of its own)
//                menu           the editor's project menu with that many presets, and its APPLY
//                               PRESET submenu shown and painted (message thread)
//                read           readUserPresets (the window's thread, or that thread of its own)
//                write          saveUserPresets of what was read, as a store from the window
//                               makes it (message thread)
//   recent list  read, write    readRecentProjects and rememberProject of one more project
//   plug-in list settings       readUiPreferences: what the window's thread spends at a start on the
//                               UI settings, the plug-in cache's text within
//                read           loadKnownPluginList: the plug-in cache in the UI settings read into
//                               the host's list (what its first read runs, on a thread of its own)
//                window         the host's construction: what the message thread spends on the
//                               list before it needs it
//                host           the construction and the first getAvailableInstruments: the most the
//                               message thread waits for the list at a start
//                framework      for reference (up to 4,096 types), juce::KnownPluginList::
//                               recreateFromXml of the same cache: what the host read it with before
//   plug-in      restore, save  setStateInformation and getStateInformation, as a host restores and
//   state                       saves a session (message thread)
//   instrument   prepare        HostableInstrumentState::make of the stored state: what the open's
//   state                       job thread makes of it before the restore
//                window         VirtualInstrumentHost::setInstrumentState of what was made into the
//                               test instrument (the "bigstate" bundle, which keeps what it is
//                               given): the restore's hand-over on the message thread (the
//                               hosting hands the decoded bytes over in place; the instrument's
//                               own setState and copy)
//                block          for reference, the same state handed to the same instrument as the
//                               block the window handed the hosting before (setStateInformation of
//                               blockHandedBefore): the hosting's own parse, decoding and copy on
//                               the message thread, then the instrument's
//
// The project's children (--children): each child the open reads (the first of a kind), and the
// root, holding what no reader reads of it, in five kinds: one CDATA section, small elements
// ("<a/>"), elements nested 14 deep, one attribute of a long value and many attributes on the
// child's own start tag; each at n, 2n, 4n and 8n bytes of it (quick: n is 1 MB; --large: 7.5 MB,
// so that 8n is the largest document the open takes), a line a size. Per size: the document's size,
// the open's time (openProjectFile on the benchmark's thread) and its growth exponent over the size
// before (log2 of the ratio of the times), the most the process's resident memory grew during
// it (its high-water mark, reset before; the C library's free memory given back first) and that
// growth over the document's size, and the longest the window waited during the same open started
// as the user starts it (the editor's job, its progress and its completion, until the window is
// idle again): the latest a message posted every 5 ms from another thread was run by the message
// loop. With --once the first size's open runs alone, for a count of its instructions under
// callgrind (the first open of a process makes the document's shape, once):
//   valgrind --tool=callgrind --toggle-collect='ZorviQuendalAudioProcessor::openProjectFile*'
//            zq_bench_DocumentScaling --children --once --first=<bytes> --only='<child>: <kind>'
//
// A time marked "r" is that of a document the path refused (or, after a refused open, of no run at
// all: "-"). Each time is the least of up to three runs; a step that takes longer than the cap (5 s,
// 120 s with --large) ends its row. The note gives what the largest step wrote or kept.
//
// Usage: zq_bench_DocumentScaling [--large] [--only=<text>] [--three-runs] [--first=<n>] [--once] [--children]
//                                 [--instructions]
//   --large        the large sizes (minutes): 8n reaches the largest documents the program accepts
//   --only=<text>  only the rows whose document or dimension contains the text
//   --first=<n>    n, the first size of every row chosen, in place of the row's own
//   --once         one run of the first size alone: for a count of the instructions a path runs at
//                  one size (valgrind --tool=callgrind --toggle-collect=<the path's function>), which
//                  neither the caches nor the memory's first touch nor the machine's load change, so
//                  that the growth of that count between two sizes is the work's own
//   --children     the project's children's table alone (above)
//   --three-runs   three runs of every step: without it a step whose first run takes longer than
//                  0.25 s (1 s with --large) runs once, so its time holds the first touch of every
//                  page its memory takes (several milliseconds a megabyte on some machines), which
//                  the least of three runs of a smaller step does not
// Settings, projects and the plug-in cache go to a private folder that is deleted at the end. The
// editor needs an X display (scripts/bench gives each program its own).

#include "HostedTestInstrument.h"
#include "PrivateHome.h"
#include "StateBlock.h"
#include "SyntheticLibrary.h"

#include "app/ApplicationSettings.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
#include "project/ProjectArchive.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>

namespace
{
namespace zp = zorvi::project;
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

struct Options
{
    bool large = false;
    bool children = false;
    juce::String only;
    long long first = 0; // 0: each row's own
    bool once = false;
    bool instructions = false;
    double capSeconds = 5.0;
    double repeatSeconds = 0.25;
};
Options options;

double loadAverage()
{
    double load = 0.0;
    if (auto* file = std::fopen ("/proc/loadavg", "r"))
    {
        if (std::fscanf (file, "%lf", &load) != 1)
            load = 0.0;
        std::fclose (file);
    }
    return load;
}

//==================================================================================================
// What one run of a document at one size measured: per path, its time, whether the document was
// refused, and a note.

struct Timing
{
    double seconds = -1.0; // below 0: not run
    bool refused = false;
    juce::String note;
};
using Timings = std::map<std::string, Timing>;

/** Prepares the input of one size (untimed) and hands back the run that measures every path once. */
using Preparation = std::function<std::function<Timings()> (long long n)>;

struct Dimension
{
    std::string document;
    std::string dimension;
    long long quickSize;
    long long largeSize;
    std::vector<std::string> paths;
    Preparation prepare;
};

template <typename Work>
double timed (Work&& work)
{
    const auto start = Clock::now();
    work();
    return secondsSince (start);
}

//==================================================================================================
// Document text: a document written once with marks, each mark then replaced by the text that
// grows.

std::string repeated (const std::string& unit, long long count)
{
    std::string text;
    text.reserve (unit.size() * (size_t) count);
    for (long long i = 0; i < count; ++i)
        text += unit;
    return text;
}

/** `count` attributes of distinct names, "x0="1" x1="1" ...". */
std::string numberedAttributes (long long count)
{
    std::string text;
    text.reserve ((size_t) count * 12);
    for (long long i = 0; i < count; ++i)
        text += (i > 0 ? " x" : "x") + std::to_string (i) + "=\"1\"";
    return text;
}

/** `count` elements, each the text `element` gives for its index. */
std::string numberedElements (long long count, const std::function<std::string (long long)>& element)
{
    std::string text;
    for (long long i = 0; i < count; ++i)
        text += element (i);
    return text;
}

/** The text with its first `mark` replaced by `payload`. */
std::string spliced (std::string text, const std::string& mark, const std::string& payload)
{
    const auto at = text.find (mark);
    if (at == std::string::npos)
        throw std::runtime_error ("mark not found: " + mark);
    return text.replace (at, mark.size(), payload);
}

// The marks: an attribute of its own (replaced by more attributes), a child element (replaced by
// elements or text) and a value (replaced by the value's text).
constexpr const char* attributesMark = "zqAttributesMark=\"1\"";
constexpr const char* elementsMark = "<ZQ_ELEMENTS_MARK/>";
constexpr const char* valueMark = "ZQ_VALUE_MARK";

void markAttributes (juce::XmlElement& element) { element.setAttribute ("zqAttributesMark", "1"); }
void markElements (juce::XmlElement& element) { element.addChildElement (new juce::XmlElement ("ZQ_ELEMENTS_MARK")); }

/** What grows in one dimension: where the marks go, and what replaces them at size n. */
struct Growth
{
    std::function<void (juce::XmlElement& root)> mark;
    std::function<std::string (long long n)> attributes;
    std::function<std::string (long long n)> elements;
    std::function<std::string (long long n)> value;
};

std::string grownText (const juce::XmlElement& base, const Growth& growth, long long n)
{
    juce::XmlElement document (base);
    growth.mark (document);
    auto text = document.toString().toStdString();
    if (growth.attributes)
        text = spliced (std::move (text), attributesMark, growth.attributes (n));
    if (growth.elements)
        text = spliced (std::move (text), elementsMark, growth.elements (n));
    if (growth.value)
        text = spliced (std::move (text), valueMark, growth.value (n));
    return text;
}

juce::XmlElement& childOf (juce::XmlElement& parent, const char* tag)
{
    if (auto* child = zp::findChildIgnoringCase (parent, tag))
        return *child;
    return *parent.createNewChildElement (tag);
}

/** The common growths of one element found by `find`. */
Growth attributesOn (std::function<juce::XmlElement& (juce::XmlElement&)> find)
{
    return { [find] (juce::XmlElement& root) { markAttributes (find (root)); }, numberedAttributes, {}, {} };
}

Growth elementsUnder (std::function<juce::XmlElement& (juce::XmlElement&)> find, std::function<std::string (long long)> element)
{
    return { [find] (juce::XmlElement& root) { markElements (find (root)); }, {},
             [element] (long long n) { return numberedElements (n, element); }, {} };
}

Growth valueOf (std::function<juce::XmlElement& (juce::XmlElement&)> find, const char* attribute, std::string unit)
{
    return { [find, attribute] (juce::XmlElement& root) { find (root).setAttribute (attribute, valueMark); }, {}, {},
             [unit] (long long n) { return repeated (unit, n); } };
}

/** A text inside an element of its own (ZQ_TEXT) under the element found. */
Growth textUnder (std::function<juce::XmlElement& (juce::XmlElement&)> find, std::string unit)
{
    return { [find] (juce::XmlElement& root) { markElements (find (root)); }, {},
             [unit] (long long n) { return "<ZQ_TEXT>" + repeated (unit, n) + "</ZQ_TEXT>"; }, {} };
}

const std::function<std::string (long long)> emptyElement = [] (long long) { return std::string ("<a/>"); };

//==================================================================================================
// The project document: a small project (2 x 2 samples of 480 frames on one slot, a punch target,
// an EDITOR as the editor writes it, an instrument the machine does not have) saved by the program,
// unpacked once; each size writes its document into a copy and packs it.

/** Dispatches one pending message; the time it took, or a negative time when there was none. */
double dispatchOneMessage()
{
    const auto start = Clock::now();
    if (! juce::dispatchNextMessageOnSystemQueue (true))
        return -1.0;
    return secondsSince (start);
}

struct ProjectBench
{
    zorvi::bench::PrivateHome& home;
    std::unique_ptr<zp::Directory> work = std::make_unique<zp::Directory>();
    juce::File baseFolder = work->getFolder().getChildFile ("base");
    juce::File caseFolder = work->getFolder().getChildFile ("case");
    juce::File caseArchive = work->getFolder().getChildFile ("case.zorvi");
    juce::File savedArchive = work->getFolder().getChildFile ("saved.zorvi");
    std::unique_ptr<juce::XmlElement> baseDocument;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;

    explicit ProjectBench (zorvi::bench::PrivateHome& privateHome) : home (privateHome)
    {
        processor = std::make_unique<Processor>();
        processor->resetToDefaultPresetState();
        editor = std::make_unique<Editor> (*processor);
        // The editor's ticks run only when the benchmark steps them, on a clock of its own.
        editor->stopTimer();
        editor->clock.freezeAt (1000.0);

        auto editorState = baseEditorState();
        auto library = makeLibrary (2, 2);
        // With a punch target, so that the document has every child the open reads.
        library->preparePunchTarget (0, 0);
        const auto baseArchive = work->getFolder().getChildFile ("base.zorvi");
        juce::String error;
        if (! library->saveProjectFile (baseArchive, *editorState, error))
            throw std::runtime_error (error.toStdString());
        zp::readZip (baseArchive, baseFolder, false, {});
        baseDocument = juce::parseXML (baseFolder.getChildFile ("project.xml"));
        if (baseDocument == nullptr)
            throw std::runtime_error ("the base project's document does not read");
    }

    ~ProjectBench()
    {
        editor.reset();
        processor.reset();
    }

    static std::unique_ptr<Processor> makeLibrary (int columns, int rows)
    {
        zorvi::bench::SyntheticLibrarySize size;
        size.columns = columns;
        size.rows = rows;
        size.slots = 1;
        size.cellFrames = 480;
        return zorvi::bench::makeSyntheticLibrary (size);
    }

    /** The EDITOR element as the editor writes it, with one DRAFT and the INSTRUMENT element of an
        instrument the machine does not have. */
    std::unique_ptr<juce::XmlElement> baseEditorState()
    {
        auto state = editor->createProjectEditorState();
        auto* draft = new juce::XmlElement ("DRAFT");
        draft->setAttribute ("cell", 0);
        state->prependChildElement (draft);

        juce::PluginDescription description;
        description.name = "Bench Synth";
        description.descriptiveName = "Bench Synth";
        description.pluginFormatName = "VST3";
        description.category = "Instrument|Synth";
        description.manufacturerName = "Bench Makers";
        description.version = "1.0.0";
        description.fileOrIdentifier = "/usr/lib/vst3/Bench Synth.vst3";
        description.uniqueId = 0x1a2b3c4d;
        description.isInstrument = true;
        auto* instrument = state->createNewChildElement ("INSTRUMENT");
        instrument->setAttribute ("identifier", description.createIdentifierString());
        instrument->setAttribute ("name", description.name);
        instrument->addChildElement (description.createXml().release());
        juce::MemoryBlock bytes (64, true);
        instrument->setAttribute ("state", bytes.toBase64Encoding());
        return state;
    }

    /** The base project with its document grown; the archive to open. */
    juce::File writeGrown (const Growth& growth, long long n)
    {
        if (! caseFolder.isDirectory())
            baseFolder.copyDirectoryTo (caseFolder);
        const auto text = grownText (*baseDocument, growth, n);
        caseFolder.getChildFile ("project.xml").replaceWithData (text.data(), text.size());
        caseArchive.deleteFile();
        zp::writeZip (caseFolder, caseArchive);
        return caseArchive;
    }

    /** A project of `samples` recorded samples (3 x 6, 6 x 6, 12 x 6 or 12 x 12), saved by the program. */
    juce::File writeWithSamples (long long samples)
    {
        const int rows = samples < 36 ? 6 : (samples < 144 ? 6 : 12);
        const int columns = (int) samples / rows;
        auto library = makeLibrary (columns, rows);
        auto editorState = zp::findChildIgnoringCase (*baseDocument, "EDITOR");
        juce::String error;
        caseArchive.deleteFile();
        if (! library->saveProjectFile (caseArchive, *editorState, error))
            throw std::runtime_error (error.toStdString());
        return caseArchive;
    }

    /** The editor's Save of the open project into `savedArchive`: the job's time, and the longest
        hold of the message thread from the command to its completion. */
    void save (Timing& job, Timing& window)
    {
        processor->currentProjectFile.set (savedArchive);
        std::atomic<double> jobSeconds { -1.0 };
        const auto launcher = editor->processingWorkerLauncher;
        editor->processingWorkerLauncher = [launcher, &jobSeconds] (std::function<void()> task) {
            return launcher ([task = std::move (task), &jobSeconds] {
                const auto start = Clock::now();
                task();
                jobSeconds = secondsSince (start);
            });
        };

        bool saved = false;
        double hold = timed ([&] { editor->saveProject (false, [&saved] { saved = true; }); });
        while (editor->processingActive && ! editor->processingResultReady)
        {
            const auto took = dispatchOneMessage();
            if (took < 0.0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            hold = std::max (hold, took);
        }
        for (int tick = 0; tick < 10000 && editor->processingActive; ++tick)
        {
            editor->clock.advance (4.0);
            hold = std::max (hold, timed ([&] { editor->timerCallback(); }));
        }
        for (double took; (took = dispatchOneMessage()) >= 0.0;)
            hold = std::max (hold, took);
        editor->processingWorkerLauncher = launcher;

        job.seconds = jobSeconds;
        job.refused = window.refused = ! saved;
        window.seconds = hold;
        job.note = saved ? "saved " + juce::String ((double) savedArchive.getSize() / 1.0e6, 2) + " MB" : "not saved";
    }

    Timings run (const juce::File& archive)
    {
        Timings timings;
        juce::String error;
        bool opened = false;
        timings["open"].seconds = timed ([&] { opened = processor->openProjectFile (archive, error, {}); });
        timings["open"].refused = ! opened;
        timings["open"].note = opened ? "kept " + juce::String ((double) processor->projectEditorStateXml.get().getNumBytesAsUTF8() / 1.0e6, 2)
                                            + " MB of EDITOR"
                                      : error;
        if (! opened)
            return timings;

        timings["restore"].seconds = timed ([&] {
            const auto root = editor->restoreProjectEditorState();
            if (root != nullptr)
                if (const auto* instrument = zp::findChildIgnoringCase (*root, "INSTRUMENT"))
                    processor->restoreProjectInstrumentState (*instrument, {});
            editor->markProjectSaved();
        });
        save (timings["save"], timings["save window"]);
        return timings;
    }

    /** The open of the archive on this thread, as the editor's job runs it: its time, the most the
        resident memory grew meanwhile, and its outcome. */
    struct MeasuredOpen
    {
        double seconds = 0.0;
        double peakBytes = 0.0;
        bool opened = false;
        juce::String error;
    };

    MeasuredOpen openMeasured (const juce::File& archive)
    {
        MeasuredOpen measured;
        // What the C library holds free goes back first, so that the growth is the open's own.
        ::malloc_trim (0);
        const auto before = residentBytes ("VmRSS:");
        resetResidentPeak();
        measured.seconds = timed ([&] { measured.opened = processor->openProjectFile (archive, measured.error, {}); });
        measured.peakBytes = residentBytes ("VmHWM:") - before;
        return measured;
    }

    /** The instructions of the open of the archive on this thread, counted by callgrind (run
        under it with --instr-atstart=no --collect-atstart=no), or -1 when not run under it. The
        count is dumped under `label`, and read back from the file the dump wrote. */
    double openCounted (const juce::File& archive, const juce::String& label, bool& opened)
    {
        juce::String error;
        if (RUNNING_ON_VALGRIND == 0)
        {
            opened = processor->openProjectFile (archive, error, {});
            return -1.0;
        }
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_TOGGLE_COLLECT;
        opened = processor->openProjectFile (archive, error, {});
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT (label.toRawUTF8());
        CALLGRIND_STOP_INSTRUMENTATION;
        // The dumps are callgrind.out.<pid>.<n> in the working folder, numbered from 1.
        ++dumpsWritten;
        const auto dump = juce::File::getCurrentWorkingDirectory().getChildFile ("callgrind.out." + juce::String (::getpid()) + "."
                                                                                 + juce::String (dumpsWritten));
        juce::StringArray lines;
        dump.readLines (lines);
        // The sum of the costs the dump holds (its "summary" can be off when collection toggles).
        for (const auto& line : lines)
            if (line.startsWith ("totals:"))
                return (double) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return 0.0;
    }
    int dumpsWritten = 0;

    /** The same open as the user starts it (the editor's job, its completion on the message
        thread): the longest a message posted every 5 ms waited for the message loop until the
        window was idle again; `opened` tells whether the project opened. */
    double openInWindow (const juce::File& archive, bool& opened)
    {
        editor->importAlertLauncher = [] (zorvi::ui::AlertKind, const juce::String&, const juce::String&) {};
        auto longest = std::make_shared<std::atomic<double>> (0.0);
        std::atomic<bool> probing { true };
        std::thread probe ([&probing, longest] {
            while (probing)
            {
                const auto posted = Clock::now();
                juce::MessageManager::callAsync ([posted, longest] {
                    const auto waited = secondsSince (posted);
                    for (auto seen = longest->load(); waited > seen && ! longest->compare_exchange_weak (seen, waited);)
                    {
                    }
                });
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
        const auto pump = [] {
            if (dispatchOneMessage() < 0.0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
        // The open's command, with nothing unsaved to ask about, and OPEN pressed where the window
        // asks whether the open project is to be replaced.
        editor->markProjectSaved();
        editor->openProject (archive);
        if (editor->confirmDialog != nullptr)
            editor->confirmDialog->getPrimaryButton().triggerClick();
        for (int i = 0; i < 1000 && ! editor->processingActive; ++i)
            pump();
        const bool started = editor->processingActive;
        while (editor->processingActive && ! editor->processingResultReady)
            pump();
        for (int tick = 0; tick < 10000 && editor->processingActive; ++tick)
        {
            editor->clock.advance (4.0);
            editor->timerCallback();
            pump();
        }
        // The window idle again: a few more messages past its last work.
        for (int i = 0; i < 20; ++i)
            pump();
        probing = false;
        probe.join();
        while (dispatchOneMessage() >= 0.0)
        {
        }
        editor->importAlertLauncher = nullptr;
        opened = started && ! editor->statusText.startsWith ("OPEN FAILED");
        return longest->load();
    }

    static double residentBytes (const char* field)
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        const auto line = status.fromFirstOccurrenceOf (field, false, false).upToFirstOccurrenceOf ("\n", false, false);
        return line.trim().getDoubleValue() * 1024.0;
    }

    /** Sets the resident memory's high-water mark to what is resident now. */
    static void resetResidentPeak()
    {
        if (auto* file = std::fopen ("/proc/self/clear_refs", "w"))
        {
            std::fputs ("5", file);
            std::fclose (file);
        }
    }

    /** The editor's project menu with `count` user presets, and its APPLY PRESET submenu shown as
        hovering its item shows it: the time from the click's showPresetMenu until the submenu's
        window is on the screen and painted once (message thread). */
    Timings showPresetsSubmenu (long long count)
    {
        Timings timings;
        auto& timing = timings["menu"];
        juce::PopupMenu menu;
        juce::PopupMenu::Options menuOptions;
        editor->presetMenuLauncher = [&menu, &menuOptions] (const juce::PopupMenu& shown, const juce::PopupMenu::Options& options, auto) {
            menu = shown;
            menuOptions = options;
        };
        // The window is on the screen, as it is when its menu is clicked. The window system's
        // complaints about properties it does not know are passed over, as the application does.
        using Handler = int (*) (void*, void*);
        if (auto* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
            if (auto set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (library, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
        editor->setBounds (0, 0, 1280, 760);
        editor->addToDesktop (0);
        editor->setVisible (true);
        for (int i = 0; i < 1000 && dispatchOneMessage() >= 0.0; ++i)
        {
        }
        const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
        int items = 0;
        timing.seconds = timed ([&] {
            editor->showPresetMenu();
            juce::PopupMenu::MenuItemIterator item (menu);
            while (item.next())
            {
                if (item.getItem().subMenu == nullptr || ! item.getItem().text.startsWith ("APPLY PRESET"))
                    continue;
                auto submenu = *item.getItem().subMenu;
                juce::PopupMenu::MenuItemIterator counted (submenu);
                while (counted.next())
                    ++items;
                // A submenu takes its parent's look, as it does when hovering opens it.
                submenu.setLookAndFeel (&editor->headerLookAndFeel);
                submenu.showMenuAsync (menuOptions, [] (int) {});
                break;
            }
            while (juce::Desktop::getInstance().getNumComponents() == windowsBefore)
                if (dispatchOneMessage() < 0.0)
                    break;
            if (auto* window = juce::Desktop::getInstance().getComponent (windowsBefore))
                window->createComponentSnapshot (window->getLocalBounds());
        });
        timing.refused = items < count + 2;
        if (auto* window = juce::Desktop::getInstance().getComponent (windowsBefore))
            timing.note = juce::String (items) + " items, window " + juce::String (window->getWidth()) + " x " + juce::String (window->getHeight());
        juce::PopupMenu::dismissAllActiveMenus();
        for (int i = 0; i < 1000 && juce::Desktop::getInstance().getNumComponents() > windowsBefore; ++i)
            if (dispatchOneMessage() < 0.0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        editor->presetMenuLauncher = nullptr;
        editor->setVisible (false);
        editor->removeFromDesktop();
        return timings;
    }

    Preparation presetsInMenu()
    {
        return [this] (long long count) {
            editor->userPresets.clear();
            for (long long i = 0; i < count; ++i)
            {
                zp::UserPreset preset;
                preset.name = "Preset " + juce::String (i) + " kit room";
                preset.state = std::make_unique<juce::XmlElement> ("ZORVI_QUENDAL_STATE");
                editor->userPresets.push_back (std::move (preset));
            }
            return std::function<Timings()> ([this, count] { return showPresetsSubmenu (count); });
        };
    }

    Preparation grown (Growth growth)
    {
        return [this, growth] (long long n) {
            const auto archive = writeGrown (growth, n);
            return std::function<Timings()> ([this, archive] { return run (archive); });
        };
    }
};

ProjectBench* projectBench = nullptr;

juce::XmlElement& editorOf (juce::XmlElement& root) { return childOf (root, "EDITOR"); }
juce::XmlElement& batchOf (juce::XmlElement& root) { return childOf (editorOf (root), "BATCH"); }
juce::XmlElement& draftOf (juce::XmlElement& root) { return childOf (editorOf (root), "DRAFT"); }
juce::XmlElement& instrumentOf (juce::XmlElement& root) { return childOf (editorOf (root), "INSTRUMENT"); }
juce::XmlElement& pluginOf (juce::XmlElement& root) { return childOf (instrumentOf (root), "PLUGIN"); }
juce::XmlElement& importOf (juce::XmlElement& root) { return childOf (root, "IMPORT"); }
juce::XmlElement& sampleOf (juce::XmlElement& root) { return childOf (root, "SAMPLE"); }
juce::XmlElement& stateOf (juce::XmlElement& root) { return childOf (root, "ZORVI_QUENDAL_STATE"); }
juce::XmlElement& outputChannelsOf (juce::XmlElement& root) { return childOf (childOf (editorOf (root), "AUDIO_SETUP"), "OUTPUT_CHANNELS"); }
juce::XmlElement& rootOf (juce::XmlElement& root) { return root; }

std::string hitElement (long long i)
{
    return "<HIT sourceSample=\"" + std::to_string (i * 4800) + "\" timeSeconds=\"" + std::to_string ((double) i * 0.1)
           + "\" peakDb=\"-6\" dynamicsDb=\"-8\" linkedPeakDb=\"-6\" attackMass80Db=\"-9\" impactScore=\"0.5\" velocityColumn=\""
           + std::to_string ((i / 12) % 12) + "\" roundRobinRow=\"" + std::to_string (i % 12)
           + "\" included=\"1\" excludedByUser=\"0\" automaticExtra=\"0\" manualAssignment=\"0\"/>";
}

/** Every DRAFT of the EDITOR (one per cell) with `n` attributes each. */
Growth attributesOnEveryDraft()
{
    Growth growth;
    growth.mark = [] (juce::XmlElement& root) { markElements (editorOf (root)); };
    growth.elements = [] (long long n) {
        const auto attributes = numberedAttributes (n);
        return numberedElements (Processor::matrixCellCount, [&attributes] (long long cell) {
            return "<DRAFT cell=\"" + std::to_string (cell) + "\" " + attributes + "/>";
        });
    };
    return growth;
}

const std::vector<std::string> projectPaths { "open", "restore", "save", "save window" };

std::vector<Dimension> projectDimensions()
{
    // The bench exists only once the rows run.
    const auto grown = [] (Growth growth) -> Preparation {
        return [growth] (long long n) { return projectBench->grown (growth) (n); };
    };
    return {
        { "project", "SAMPLE elements (recorded samples)", 18, 18, projectPaths,
          [] (long long n) {
              const auto archive = projectBench->writeWithSamples (n);
              return std::function<Timings()> ([archive] { return projectBench->run (archive); });
          } },
        { "project", "HIT elements (recorded hits)", 18, 18, projectPaths, grown (elementsUnder (importOf, hitElement)) },
        { "project", "HIT elements beyond what an analysis keeps", 1000, 12500, projectPaths, grown (elementsUnder (importOf, hitElement)) },
        { "project", "DRAFT elements", 1000, 100000, projectPaths,
          grown (elementsUnder (editorOf, [] (long long i) { return "<DRAFT cell=\"" + std::to_string (i % 144) + "\"/>"; })) },
        { "project", "NOTE elements in BATCH", 1000, 100000, projectPaths,
          grown (elementsUnder (batchOf, [] (long long i) { return "<NOTE value=\"" + std::to_string (i % 128) + "\"/>"; })) },
        { "project", "CHANNEL elements in AUDIO_SETUP", 1000, 100000, projectPaths,
          grown (elementsUnder (outputChannelsOf, [] (long long i) { return "<CHANNEL index=\"" + std::to_string (i % 1024) + "\"/>"; })) },
        { "project", "unknown elements in the root", 10000, 1000000, projectPaths, grown (elementsUnder (rootOf, emptyElement)) },
        { "project", "attributes on the root", 1000, 3750, projectPaths, grown (attributesOn (rootOf)) },
        { "project", "attributes on EDITOR", 1000, 3750, projectPaths, grown (attributesOn (editorOf)) },
        { "project", "attributes on BATCH", 1000, 3750, projectPaths, grown (attributesOn (batchOf)) },
        { "project", "attributes on one DRAFT", 1000, 3750, projectPaths, grown (attributesOn (draftOf)) },
        { "project", "attributes on each of 144 DRAFTs", 250, 3750, projectPaths, grown (attributesOnEveryDraft()) },
        { "project", "attributes on INSTRUMENT", 1000, 3750, projectPaths, grown (attributesOn (instrumentOf)) },
        { "project", "attributes on a SAMPLE", 1000, 3750, projectPaths, grown (attributesOn (sampleOf)) },
        { "project", "attributes on IMPORT", 1000, 3750, projectPaths, grown (attributesOn (importOf)) },
        { "project", "attributes on each of 18 HITs", 250, 3750, projectPaths,
          grown ({ [] (juce::XmlElement& root) { markElements (importOf (root)); }, {},
                   [] (long long n) {
                       const auto attributes = numberedAttributes (n);
                       return numberedElements (18, [&attributes] (long long i) { return "<HIT velocityColumn=\"" + std::to_string (i % 3) + "\" " + attributes + "/>"; });
                   }, {} }) },
        { "project", "CDATA sections in the root", 100000, 1000000, projectPaths,
          grown (elementsUnder (rootOf, [] (long long) { return std::string ("<![CDATA[c]]>"); })) },
        { "project", "attributes on ZORVI_QUENDAL_STATE", 1000, 3750, projectPaths, grown (attributesOn (stateOf)) },
        { "project", "length of the preset name (EDITOR)", 1 << 20, 7 << 20, projectPaths, grown (valueOf (editorOf, "preset", "p")) },
        { "project", "length of the INSTRUMENT identifier", 1 << 20, 7 << 20, projectPaths, grown (valueOf (instrumentOf, "identifier", "i")) },
        { "project", "length of the PLUGIN description", 1 << 20, 7 << 20, projectPaths, grown (valueOf (pluginOf, "descriptiveName", "d")) },
        { "project", "length of a text in EDITOR", 1 << 20, 7 << 20, projectPaths, grown (textUnder (editorOf, "t")) },
        { "project", "length of the INSTRUMENT state (bytes, in base64)", 1 << 20, 6 << 20, projectPaths,
          grown ({ [] (juce::XmlElement& root) { instrumentOf (root).setAttribute ("state", valueMark); }, {}, {},
                   [] (long long n) { return juce::MemoryBlock ((size_t) n, true).toBase64Encoding().toStdString(); } }) },
        { "project", "&amp; in the preset name (EDITOR)", 200000, 1500000, projectPaths, grown (valueOf (editorOf, "preset", "&amp;")) },
        { "project", "&amp; in a text in EDITOR", 200000, 1500000, projectPaths, grown (textUnder (editorOf, "&amp;")) },
        { "project", "&amp; in a text in the root", 200000, 1500000, projectPaths, grown (textUnder (rootOf, "&amp;")) },
        // Up to the most presets the program keeps, at either size.
        { "presets", "user presets in the APPLY PRESET submenu", zp::maxUserPresets / 8, zp::maxUserPresets / 8, { "menu" },
          [] (long long n) { return projectBench->presetsInMenu() (n); } },
    };
}

//==================================================================================================
// The plug-in state: the processor's own state, restored and saved as a host does.

struct PlugInStateBench
{
    Processor processor;
    std::unique_ptr<juce::XmlElement> base;

    PlugInStateBench()
    {
        processor.resetToDefaultPresetState();
        base = processor.createStateXml();
        // The benchmark's states carry 7 columns, so that a state taken shows.
        base->setAttribute ("columns", 7);
    }

    Preparation grown (Growth growth)
    {
        return [this, growth] (long long n) {
            const auto block = zorvi::bench::stateBlockOf (grownText (*base, growth, n));
            return std::function<Timings()> ([this, block] {
                Timings timings;
                processor.columns = 3;
                timings["restore"].seconds = timed ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
                timings["restore"].refused = processor.columns.load() != 7;
                timings["restore"].note = juce::String ((double) block.getSize() / 1.0e6, 2) + " MB";
                juce::MemoryBlock saved;
                timings["save"].seconds = timed ([&] { processor.getStateInformation (saved); });
                timings["save"].note = "saved " + juce::String ((double) saved.getSize() / 1.0e6, 2) + " MB";
                return timings;
            });
        };
    }
};

PlugInStateBench* plugInStateBench = nullptr;

juce::XmlElement& firstSlotOf (juce::XmlElement& root) { return childOf (childOf (root, "SLOTS"), "SLOT"); }
juce::XmlElement& slotsOf (juce::XmlElement& root) { return childOf (root, "SLOTS"); }

std::vector<Dimension> plugInStateDimensions()
{
    const std::vector<std::string> paths { "restore", "save" };
    // The bench exists only once the rows run.
    const auto grown = [] (Growth growth) -> Preparation {
        return [growth] (long long n) { return plugInStateBench->grown (growth) (n); };
    };
    return {
        { "plug-in state", "unknown elements under the root", 4000, 30000, paths, grown (elementsUnder (rootOf, emptyElement)) },
        { "plug-in state", "SLOT elements", 1000, 10000, paths,
          grown (elementsUnder (slotsOf, [] (long long i) { return "<SLOT index=\"" + std::to_string (i % 10) + "\"/>"; })) },
        { "plug-in state", "attributes on the root", 1000, 3750, paths, grown (attributesOn (rootOf)) },
        { "plug-in state", "attributes on one SLOT", 1000, 3750, paths, grown (attributesOn (firstSlotOf)) },
        { "plug-in state", "length of a slot name", 16384, 122880, paths, grown (valueOf (firstSlotOf, "name", "n")) },
        { "plug-in state", "&amp; in a slot name", 4000, 25000, paths, grown (valueOf (firstSlotOf, "name", "&amp;")) },
        { "plug-in state", "&amp; in a text", 4000, 25000, paths, grown (textUnder (rootOf, "&amp;")) },
    };
}

//==================================================================================================
// The instrument state: the hosting's form of a VST3 instrument's state (its component's bytes in
// base64), handed to the test instrument through the program's host.

struct InstrumentStateBench
{
    zorvi::bench::HostedTestInstrument instrument;
    juce::XmlElement base { "VST3PluginState" };

    explicit InstrumentStateBench (const juce::File& home)
        : instrument (home, "bigstate", juce::File (ZQ_TEST_INSTRUMENT_LIBRARY))
    {
        base.createNewChildElement ("IComponent")->addTextElement (componentBytes (1024).toBase64Encoding());
    }

    /** The test instrument's own state form: its mark, no keys, and `payload` bytes. */
    static juce::MemoryBlock componentBytes (size_t payload)
    {
        juce::MemoryBlock bytes;
        bytes.append ("ZQTI", 4);
        const juce::int32 count = 0;
        bytes.append (&count, sizeof (count));
        bytes.setSize (bytes.getSize() + payload, true);
        return bytes;
    }

    Preparation grown (Growth growth)
    {
        return [this, growth] (long long n) { return measure (zorvi::bench::stateBlockOf (grownText (base, growth, n))); };
    }

    /** The IComponent text grown to the base64 of `n` bytes of the instrument's. */
    Preparation componentGrown()
    {
        return [this] (long long n) {
            juce::XmlElement state ("VST3PluginState");
            state.createNewChildElement ("IComponent")->addTextElement (componentBytes ((size_t) n).toBase64Encoding());
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (state, block);
            return measure (block);
        };
    }

    std::function<Timings()> measure (const juce::MemoryBlock& block)
    {
        return [this, block] {
            Timings timings;
            if (! instrument.loaded)
            {
                timings["prepare"].note = "the test instrument did not load";
                return timings;
            }
            std::optional<zorvi::HostableInstrumentState> hostable;
            timings["prepare"].seconds = timed ([&] { hostable = zorvi::HostableInstrumentState::make (block); });
            timings["prepare"].refused = ! hostable.has_value();
            timings["prepare"].note = juce::String ((double) block.getSize() / 1.0e6, 2) + " MB";
            if (hostable.has_value())
            {
                bool taken = false;
                juce::String error;
                auto shared = std::make_shared<const zorvi::HostableInstrumentState> (std::move (*hostable));
                hostable.reset();
                timings["window"].seconds = timed ([&] {
                    taken = instrument.host.setInstrumentState (0, shared, error, zorvi::VirtualInstrumentHost::StateRestore::fromProject);
                });
                timings["window"].refused = ! taken;
                // The reference: the same state handed over as a block, through the hosting's own
                // parse and decoding on the message thread.
                const auto stateBlock = zorvi::bench::blockHandedBefore (*shared);
                shared.reset();
                auto& instance = *instrument.host.getSlot (0).instance;
                timings["block"].seconds = timed ([&] { instance.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize()); });
            }
            return timings;
        };
    }
};

InstrumentStateBench* instrumentStateBench = nullptr;

std::vector<Dimension> instrumentStateDimensions()
{
    const std::vector<std::string> paths { "prepare", "window", "block" };
    // The bench exists only once the rows run.
    const auto grown = [] (Growth growth) -> Preparation {
        return [growth] (long long n) { return instrumentStateBench->grown (growth) (n); };
    };
    return {
        { "instrument state", "length of the IComponent text (bytes)", 1 << 20, 8 << 20, paths,
          [] (long long n) { return instrumentStateBench->componentGrown() (n); } },
        { "instrument state", "unknown elements under the root", 10000, 250000, paths, grown (elementsUnder (rootOf, emptyElement)) },
        { "instrument state", "attributes on the root", 1000, 3750, paths, grown (attributesOn (rootOf)) },
        { "instrument state", "&amp; in an attribute", 20000, 125000, paths, grown (valueOf (rootOf, "a", "&amp;")) },
        { "instrument state", "&amp; in a text", 20000, 125000, paths, grown (textUnder (rootOf, "&amp;")) },
    };
}

//==================================================================================================
// The settings files, the presets and the recent list: each written at its place in the private
// home, then read and written by the program's own functions. Every document holds the entry
// "zqbench", by which a read shows whether it took the file, and after it the entry that grows.

/** A document of the given text, with an entry named zqbench, marked for growth. */
std::unique_ptr<juce::XmlElement> documentOf (const char* text)
{
    auto document = juce::parseXML (juce::String (text));
    if (document == nullptr)
        throw std::runtime_error ("a base document does not read");
    return document;
}

juce::XmlElement& entryOf (juce::XmlElement& root) { return *root.getChildElement (1); }

Preparation fileDocument (const juce::XmlElement& base, Growth growth, std::function<juce::File()> location,
                          std::function<Timings()> measure)
{
    return [base = std::make_shared<juce::XmlElement> (base), growth, location, measure] (long long n) {
        const auto text = grownText (*base, growth, n);
        return std::function<Timings()> ([text, location, measure] {
            const auto file = location();
            file.getParentDirectory().createDirectory();
            file.replaceWithData (text.data(), text.size());
            auto timings = measure();
            for (auto& [path, timing] : timings)
                if (timing.note.isEmpty())
                    timing.note = juce::String ((double) text.size() / 1.0e6, 2) + " MB";
            return timings;
        });
    };
}

/** The dimensions every settings-like document shares, on its entry element. */
std::vector<Dimension> entryDimensions (const std::string& document, const juce::XmlElement& base,
                                        const std::function<std::string (long long)>& entry, long long largeEntries,
                                        const char* valueAttribute, std::function<juce::File()> location,
                                        std::function<Timings()> measure, const std::vector<std::string>& paths)
{
    const auto on = [&] (Growth growth) { return fileDocument (base, std::move (growth), location, measure); };
    return {
        { document, "entries", 1000, largeEntries, paths, on (elementsUnder (rootOf, entry)) },
        { document, "attributes on one entry", 1000, 3750, paths, on (attributesOn (entryOf)) },
        { document, "length of one value", 1 << 20, 7 << 20, paths, on (valueOf (entryOf, valueAttribute, "v")) },
        { document, "&amp; in one value", 200000, 1500000, paths, on (valueOf (entryOf, valueAttribute, "&amp;")) },
        { document, "elements inside one entry", 10000, 1000000, paths, on (elementsUnder (entryOf, emptyElement)) },
        { document, "&amp; in a text inside one entry", 200000, 1500000, paths, on (textUnder (entryOf, "&amp;")) },
    };
}

std::vector<Dimension> settingsDimensions()
{
    const auto base = documentOf ("<PROPERTIES><VALUE name=\"zqbench\" val=\"1\"/><VALUE name=\"grown\" val=\"1\"/></PROPERTIES>");
    const auto entry = [] (long long i) { return "<VALUE name=\"key" + std::to_string (i) + "\" val=\"1\"/>"; };
    std::vector<Dimension> all;

    for (auto& d : entryDimensions ("settings", *base, entry, 10000, "val", zorvi::standalone::getApplicationSettingsFile, [] {
             Timings timings;
             const auto file = zorvi::standalone::getApplicationSettingsFile();
             const auto options = zorvi::standalone::getApplicationSettingsOptions();
             std::unique_ptr<zorvi::standalone::SharedPropertiesFile> settings;
             timings["read"].seconds = timed ([&] { settings = std::make_unique<zorvi::standalone::SharedPropertiesFile> (file, options); });
             timings["read"].refused = settings->getValue ("zqbench") != "1";
             timings["write"].seconds = timed ([&] {
                 settings->setValue ("zqbenchWritten", juce::Random::getSystemRandom().nextInt());
                 settings->saveMerged();
             });
             timings["write"].note = "wrote " + juce::String ((double) file.getSize() / 1.0e6, 2) + " MB";
             settings.reset();
             return timings;
         }, { "read", "write" }))
        all.push_back (std::move (d));

    for (auto& d : entryDimensions ("ui settings", *base, entry, 10000, "val", zorvi::ui::getUiPreferencesFile, [] {
             Timings timings;
             bool taken = false;
             timings["read"].seconds = timed ([&] { zorvi::ui::readUiPreferences ([&taken] (juce::PropertySet& values) { taken = values.getValue ("zqbench") == "1"; }); });
             timings["read"].refused = ! taken;
             timings["write"].seconds = timed ([] {
                 zorvi::ui::updateUiPreferences ([] (juce::PropertySet& values) { values.setValue ("zqbenchWritten", juce::Random::getSystemRandom().nextInt()); });
             });
             timings["write"].note = "wrote " + juce::String ((double) zorvi::ui::getUiPreferencesFile().getSize() / 1.0e6, 2) + " MB";
             return timings;
         }, { "read", "write" }))
        all.push_back (std::move (d));
    return all;
}

Timings measurePresets()
{
    Timings timings;
    const auto file = zp::getUserPresetsFile();
    {
        std::unique_ptr<zp::UserPresetsLoader> loader;
        timings["window"].seconds = timed ([&] { loader = zp::startReadingUserPresets (file, [] (std::vector<zp::UserPreset>, const zp::UserPresetsFileReading&) {}); });
    }
    std::vector<zp::UserPreset> presets;
    zp::UserPresetsFileReading reading;
    timings["read"].seconds = timed ([&] { presets = zp::readUserPresets (file, reading); });
    timings["read"].refused = std::none_of (presets.begin(), presets.end(), [] (const zp::UserPreset& preset) { return preset.name == "zqbench"; });
    timings["read"].note = juce::String ((double) file.getSize() / 1.0e6, 2) + " MB, " + juce::String ((int) presets.size()) + " kept"
                         + (reading.whole ? "" : ", in part");
    timings["write"].seconds = timed ([&] { zp::saveUserPresets (presets, file, &reading); });
    timings["write"].note = "wrote " + juce::String ((double) file.getSize() / 1.0e6, 2) + " MB";
    // The copies a store kept aside go, so that every run can keep one.
    for (const auto& keptCopy : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".unreadable*"))
        keptCopy.deleteFile();
    return timings;
}

std::vector<Dimension> presetsDimensions()
{
    Processor processor;
    processor.resetToDefaultPresetState();
    auto base = documentOf ("<ZORVI_USER_PRESETS><PRESET name=\"zqbench\"/><PRESET name=\"grown\"/></ZORVI_USER_PRESETS>");
    for (auto* preset : base->getChildIterator())
        preset->addChildElement (processor.createStateXml().release());
    const auto entry = [] (long long i) { return "<PRESET name=\"p" + std::to_string (i) + "\"><ZORVI_QUENDAL_STATE/></PRESET>"; };
    const std::vector<std::string> paths { "window", "read", "write" };
    auto dimensions = entryDimensions ("presets", *base, entry, 125000, "name", zp::getUserPresetsFile, measurePresets, paths);

    // Presets as the program writes them: the state, and the audio setup of an interface of eight
    // inputs and two outputs; 124 to 992 of them at either size (with the two every document holds,
    // within the thousand kept).
    {
        juce::XmlElement written ("PRESET");
        written.addChildElement (processor.createStateXml().release());
        auto* setup = written.createNewChildElement ("AUDIO_SETUP");
        setup->setAttribute ("inputDevice", "Studio Interface 18i8, USB Audio; Direct hardware device without any conversions");
        setup->setAttribute ("outputDevice", "Studio Interface 18i8, USB Audio; Direct hardware device without any conversions");
        setup->setAttribute ("sampleRate", 48000.0);
        setup->setAttribute ("bufferSize", 256);
        setup->setAttribute ("namingTemplate", "{instrument}_{slot_name}_{velocity:02}_{rr:02}");
        auto* inputs = setup->createNewChildElement ("INPUT_CHANNELS");
        for (int i = 0; i < 8; ++i)
            inputs->createNewChildElement ("CHANNEL")->setAttribute ("index", i);
        auto* outputs = setup->createNewChildElement ("OUTPUT_CHANNELS");
        for (int i = 0; i < 2; ++i)
            outputs->createNewChildElement ("CHANNEL")->setAttribute ("index", i);
        const auto inside = std::make_shared<std::string> (written.toString (juce::XmlElement::TextFormat().withoutHeader())
                                                              .fromFirstOccurrenceOf (">", false, false)
                                                              .upToLastOccurrenceOf ("</PRESET>", false, false)
                                                              .toStdString());
        const auto realEntry = [inside] (long long i) { return "<PRESET name=\"Preset " + std::to_string (i) + "\">" + *inside + "</PRESET>\r\n"; };
        dimensions.push_back ({ "presets", "presets as the program writes them", 124, 124, paths,
                                fileDocument (*base, elementsUnder (rootOf, realEntry), zp::getUserPresetsFile, measurePresets) });
    }

    // Presets each at the bound of one preset (2,000 elements inside its state): the most a file of
    // them holds is a thousand presets' worth.
    const auto boundEntry = [] (long long i) {
        std::string inside;
        for (size_t e = 0; e + 2 < zp::maxPresetElements - 46; ++e)
            inside += "<a/>";
        return "<PRESET name=\"Bound " + std::to_string (i) + "\"><ZORVI_QUENDAL_STATE>" + inside + "</ZORVI_QUENDAL_STATE></PRESET>";
    };
    dimensions.push_back ({ "presets", "presets at the bound of one preset", 124, 124, paths,
                            fileDocument (*base, elementsUnder (rootOf, boundEntry), zp::getUserPresetsFile, measurePresets) });

    // The preset's state grows too: its attributes and its elements.
    const auto stateOfEntry = [] (juce::XmlElement& root) -> juce::XmlElement& { return childOf (entryOf (root), "ZORVI_QUENDAL_STATE"); };
    const auto onState = [&] (Growth growth) { return fileDocument (*base, std::move (growth), zp::getUserPresetsFile, measurePresets); };
    dimensions.push_back ({ "presets", "attributes on one preset's state", 1000, 3750, paths, onState (attributesOn (stateOfEntry)) });
    dimensions.push_back ({ "presets", "elements in one preset's state", 10000, 1000000, paths, onState (elementsUnder (stateOfEntry, emptyElement)) });
    return dimensions;
}

std::vector<Dimension> recentListDimensions()
{
    const auto base = documentOf ("<RECENT_PROJECTS><FILE path=\"/zqbench.zorvi\"/><FILE path=\"/grown.zorvi\"/></RECENT_PROJECTS>");
    const auto entry = [] (long long i) { return "<FILE path=\"/p" + std::to_string (i) + ".zorvi\"/>"; };
    return entryDimensions ("recent list", *base, entry, 400000, "path", zp::getRecentProjectsFile, [] {
        Timings timings;
        juce::StringArray list;
        timings["read"].seconds = timed ([&] { list = zp::readRecentProjects (zp::getRecentProjectsFile()); });
        timings["read"].refused = ! list.contains ("/zqbench.zorvi");
        timings["write"].seconds = timed ([&] { zp::rememberProject (list, juce::File ("/zqbench-written.zorvi"), zp::getRecentProjectsFile()); });
        timings["write"].note = "wrote " + juce::String ((double) zp::getRecentProjectsFile().getSize() / 1.0e6, 2) + " MB";
        return timings;
    }, { "read", "write" });
}

std::vector<Dimension> plugInListDimensions()
{
    const auto base = documentOf ("<PROPERTIES><VALUE name=\"zqbench\" val=\"1\"/>"
                                  "<VALUE name=\"virtualInstrumentVST3CacheV1\"><KNOWNPLUGINS/></VALUE></PROPERTIES>");
    const auto listOf = [] (juce::XmlElement& root) -> juce::XmlElement& { return *root.getChildElement (1)->getChildElement (0); };
    // A plug-in type as the framework's description writes it, each of a file of its own.
    const auto type = [] (long long i) {
        const auto n = std::to_string (i);
        return "<PLUGIN name=\"Synth " + n + "\" descriptiveName=\"Synth " + n + "\" format=\"VST3\" category=\"Instrument|Synth\""
               " manufacturer=\"Maker " + std::to_string (i % 97) + "\" version=\"1.2.3\" file=\"/home/user/.vst3/Synth " + n
               + ".vst3\" uniqueId=\"" + std::to_string (100000 + i) + "\" isInstrument=\"1\" fileTime=\"18c1d2e3f40\""
                 " infoUpdateTime=\"18c1d2e3f41\" numInputs=\"0\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1e240\"/>";
    };
    const auto blacklisted = [] (long long i) { return "<BLACKLISTED id=\"/home/user/.vst3/Broken " + std::to_string (i) + ".vst3\"/>"; };
    const std::vector<std::string> paths { "settings", "read", "window", "host", "framework" };
    const auto measure = [] {
        Timings timings;
        // What the window's thread spends on the UI settings at a start, the cache's text within.
        bool settingsRead = false;
        timings["settings"].seconds = timed ([&] {
            zorvi::ui::readUiPreferences ([&settingsRead] (juce::PropertySet& values) { settingsRead = values.getValue ("zqbench") == "1"; });
        });
        timings["settings"].refused = ! settingsRead;
        zorvi::KnownPlugins list;
        bool read = false;
        timings["read"].seconds = timed ([&] { read = zorvi::loadKnownPluginList (list); });
        timings["read"].refused = ! read;
        timings["read"].note = juce::String (list.getNumTypes()) + " types, " + juce::String ((int) list.getBlacklistedFiles().size()) + " files kept";
        // The UI settings read again, as a new start reads them (the process keeps what it read).
        zorvi::ui::getUiPreferencesFile().setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1));
        std::unique_ptr<zorvi::VirtualInstrumentHost> host;
        size_t instruments = 0;
        timings["window"].seconds = timed ([&] { host = std::make_unique<zorvi::VirtualInstrumentHost>(); });
        timings["host"].seconds = timings["window"].seconds + timed ([&] { instruments = host->getAvailableInstruments().size(); });
        timings["host"].note = juce::String ((int) instruments) + " instruments";
        host.reset();
        // For reference, what the host did before: the framework's list of the same cache.
        juce::String text;
        zorvi::ui::readUiPreferences ([&text] (juce::PropertySet& values) { text = values.getValue ("virtualInstrumentVST3CacheV1"); });
        const auto xml = zp::parseCheckedXml (text);
        juce::KnownPluginList framework;
        if (xml != nullptr && list.getNumTypes() <= 4096)
            timings["framework"].seconds = timed ([&] { framework.recreateFromXml (*xml); });
        return timings;
    };
    return {
        { "plug-in list", "plug-in types", 512, 2048, paths,
          fileDocument (*base, elementsUnder (listOf, type), zorvi::ui::getUiPreferencesFile, measure) },
        { "plug-in list", "blacklisted files", 512, 1024, paths,
          fileDocument (*base, elementsUnder (listOf, blacklisted), zorvi::ui::getUiPreferencesFile, measure) },
        { "plug-in list", "length of a type's description", 1 << 20, 7 << 20, paths,
          fileDocument (*base, valueOf ([listOf, type] (juce::XmlElement& root) -> juce::XmlElement& {
              auto& list = listOf (root);
              list.addChildElement (zp::parseCheckedXml (juce::String (type (1))).release());
              return *list.getChildElement (0);
          }, "descriptiveName", "d"), zorvi::ui::getUiPreferencesFile, measure) },
    };
}

//==================================================================================================
// The table.

juce::String formatSeconds (const Timing& timing)
{
    if (timing.seconds < 0.0)
        return "-";
    const auto ms = timing.seconds * 1000.0;
    const auto text = ms < 10.0 ? juce::String (ms, 2) : (ms < 100.0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms)));
    return text + (timing.refused ? "r" : "");
}

juce::String formatExponent (const Timing& smaller, const Timing& larger)
{
    if (smaller.seconds <= 0.0 || larger.seconds <= 0.0)
        return "";
    return juce::String (std::log2 (larger.seconds / smaller.seconds), 2);
}

juce::String padded (const juce::String& text, int width, bool right = false)
{
    if (text.length() >= width)
        return text + " ";
    const auto padding = juce::String::repeatedString (" ", width - text.length());
    return right ? padding + text + " " : text + padding + " ";
}

void printHeader()
{
    std::printf ("%s\n", (padded ("document", 17) + padded ("path", 12) + padded ("dimension", 45) + padded ("n", 9, true)
                          + padded ("t(n) ms", 10, true) + padded ("t(2n)", 10, true) + padded ("t(4n)", 10, true) + padded ("t(8n)", 10, true)
                          + padded ("e1", 6, true) + padded ("e2", 6, true) + padded ("e3", 6, true) + padded ("load", 5, true) + "note")
                             .toRawUTF8());
}

void runDimension (const Dimension& dimension)
{
    const auto first = options.first > 0 ? options.first : (options.large ? dimension.largeSize : dimension.quickSize);
    std::map<std::string, std::vector<Timing>> steps;
    for (const auto& path : dimension.paths)
        steps[path].assign (4, Timing());

    for (int step = 0; step < (options.once ? 1 : 4); ++step)
    {
        const auto n = first << step;
        std::function<Timings()> run;
        try
        {
            run = dimension.prepare (n);
        }
        catch (const std::exception& failure)
        {
            std::printf ("  (%s / %s at %lld not prepared: %s)\n", dimension.document.c_str(), dimension.dimension.c_str(), n, failure.what());
            break;
        }

        Timings best;
        const auto started = Clock::now();
        for (int repeat = 0; repeat < (options.once ? 1 : 3); ++repeat)
        {
            const auto timings = run();
            for (const auto& [path, timing] : timings)
            {
                auto& kept = best[path];
                if (kept.seconds < 0.0 || (timing.seconds >= 0.0 && timing.seconds < kept.seconds))
                    kept = timing;
            }
            double slowest = 0.0;
            for (const auto& [path, timing] : best)
                slowest = std::max (slowest, timing.seconds);
            if (secondsSince (started) > options.repeatSeconds || slowest > options.capSeconds / 4.0)
                break;
        }

        double slowest = 0.0;
        for (const auto& [path, timing] : best)
        {
            if (steps.count (path) != 0)
                steps[path][(size_t) step] = timing;
            slowest = std::max (slowest, timing.seconds);
        }
        if (slowest > options.capSeconds)
            break;
    }

    const auto load = loadAverage();
    for (const auto& path : dimension.paths)
    {
        const auto& t = steps[path];
        juce::String note;
        for (const auto& timing : t)
            if (timing.note.isNotEmpty())
                note = timing.note;
        std::printf ("%s\n", (padded (dimension.document, 17) + padded (path, 12) + padded (dimension.dimension, 45)
                              + padded (juce::String (first), 9, true) + padded (formatSeconds (t[0]), 10, true)
                              + padded (formatSeconds (t[1]), 10, true) + padded (formatSeconds (t[2]), 10, true)
                              + padded (formatSeconds (t[3]), 10, true) + padded (formatExponent (t[0], t[1]), 6, true)
                              + padded (formatExponent (t[1], t[2]), 6, true) + padded (formatExponent (t[2], t[3]), 6, true)
                              + padded (juce::String (load, 1), 5, true) + note.substring (0, 60))
                                 .toRawUTF8());
    }
    std::fflush (stdout);
}

//==================================================================================================
// The project's children holding what no reader reads (--children).

juce::XmlElement& dynamicsOf (juce::XmlElement& root) { return childOf (root, "DYNAMICS"); }
juce::XmlElement& matrixOf (juce::XmlElement& root) { return childOf (root, "MATRIX"); }
juce::XmlElement& midiOf (juce::XmlElement& root) { return childOf (root, "MIDI"); }
juce::XmlElement& punchOf (juce::XmlElement& root) { return childOf (root, "PUNCH"); }

struct ChildKind
{
    const char* name;
    /** What grows in the child found, to about `bytes` bytes. */
    Growth (*growth) (std::function<juce::XmlElement& (juce::XmlElement&)> find);
};

const ChildKind childKinds[] = {
    { "CDATA", [] (std::function<juce::XmlElement& (juce::XmlElement&)> find) {
          return Growth { [find] (juce::XmlElement& root) { markElements (find (root)); }, {},
                          [] (long long bytes) { return "<![CDATA[" + std::string ((size_t) bytes, 'c') + "]]>"; }, {} };
      } },
    { "small elements", [] (std::function<juce::XmlElement& (juce::XmlElement&)> find) {
          return Growth { [find] (juce::XmlElement& root) { markElements (find (root)); }, {},
                          [] (long long bytes) { return repeated ("<a/>", bytes / 4); }, {} };
      } },
    { "nesting 14 deep", [] (std::function<juce::XmlElement& (juce::XmlElement&)> find) {
          return Growth { [find] (juce::XmlElement& root) { markElements (find (root)); }, {},
                          [] (long long bytes) {
                              const auto unit = repeated ("<a>", 14) + repeated ("</a>", 14);
                              return repeated (unit, bytes / (long long) unit.size());
                          },
                          {} };
      } },
    { "one long value", [] (std::function<juce::XmlElement& (juce::XmlElement&)> find) {
          return Growth { [find] (juce::XmlElement& root) { markAttributes (find (root)); },
                          [] (long long bytes) { return "zqLong=\"" + std::string ((size_t) bytes, 'v') + "\""; }, {}, {} };
      } },
    { "attributes", [] (std::function<juce::XmlElement& (juce::XmlElement&)> find) {
          return Growth { [find] (juce::XmlElement& root) { markAttributes (find (root)); }, [] (long long bytes) { return numberedAttributes (bytes / 13); },
                          {}, {} };
      } },
};

struct ProjectChild
{
    const char* name;
    juce::XmlElement& (*find) (juce::XmlElement&);
};

const ProjectChild projectChildren[] = {
    { "root", rootOf },         { "ZORVI_QUENDAL_STATE", stateOf }, { "DYNAMICS", dynamicsOf }, { "SAMPLE", sampleOf },
    { "MATRIX", matrixOf },     { "IMPORT", importOf },             { "MIDI", midiOf },         { "PUNCH", punchOf },
    { "EDITOR", editorOf },
};

void printChildrenHeader()
{
    const auto line = padded ("child: kind", 38) + padded ("size", 5) + padded ("doc MB", 8, true) + padded ("open ms", 9, true)
                      + padded ("e", 6, true) + padded ("peak MB", 9, true) + padded ("x doc", 6, true) + padded ("window ms", 10, true)
                      + padded ("load", 5, true) + "note";
    std::printf ("%s\n", line.toRawUTF8());
}

void runChildren()
{
    const auto first = options.first > 0 ? options.first : (options.large ? (15ll << 19) : (1ll << 20));
    // What the first open of a process makes once (the framework's and the reader's own tables) is
    // not a document's: one plain open first.
    if (! options.once)
        projectBench->openMeasured (projectBench->writeGrown (childKinds[0].growth (rootOf), 0));
    printChildrenHeader();
    for (const auto& child : projectChildren)
    {
        for (const auto& kind : childKinds)
        {
            const auto label = juce::String (child.name) + ": " + kind.name;
            if (options.only.isNotEmpty() && ! label.containsIgnoreCase (options.only))
                continue;
            // n, 2n, 4n and 8n bytes of it; e is log2 of the open's time over that of the size before.
            double previousSeconds = -1.0;
            for (int step = 0; step < (options.once ? 1 : 4); ++step)
            {
                const auto bytes = first << step;
                const auto archive = projectBench->writeGrown (kind.growth (child.find), bytes);
                const auto documentBytes = (double) projectBench->caseFolder.getChildFile ("project.xml").getSize();
                const auto open = projectBench->openMeasured (archive);
                bool opened = false;
                const auto window = options.once ? -1.0 : projectBench->openInWindow (archive, opened);
                auto note = open.opened ? juce::String ("opened") : "refused: " + open.error;
                if (! options.once && opened != open.opened)
                    note << " (the window's open differs: " << projectBench->editor->statusText << ")";
                const auto exponent = previousSeconds > 0.0 && open.seconds > 0.0 ? juce::String (std::log2 (open.seconds / previousSeconds), 2)
                                                                                   : juce::String();
                previousSeconds = open.seconds;
                const auto line = padded (label, 38) + padded (step == 0 ? juce::String ("n") : juce::String (1 << step) + "n", 5)
                                  + padded (juce::String (documentBytes / 1048576.0, 1), 8, true)
                                  + padded (juce::String (open.seconds * 1000.0, 1), 9, true) + padded (exponent, 6, true)
                                  + padded (juce::String (open.peakBytes / 1048576.0, 1), 9, true)
                                  + padded (juce::String (open.peakBytes / documentBytes, 2), 6, true)
                                  + padded (window < 0.0 ? juce::String ("-") : juce::String (juce::roundToInt (window * 1000.0)), 10, true)
                                  + padded (juce::String (loadAverage(), 1), 5, true) + note;
                std::printf ("%s\n", line.toRawUTF8());
                std::fflush (stdout);
            }
        }
    }
}

/** Every row's open at n and 8n, in instructions (under callgrind: see --instructions). */
void runChildrenInstructions()
{
    const auto first = options.first > 0 ? options.first : (1ll << 17);
    bool opened = false;
    const auto plainArchive = projectBench->writeGrown (childKinds[0].growth (rootOf), 0);
    const auto plainBytes = (double) projectBench->caseFolder.getChildFile ("project.xml").getSize();
    // The first open of a process makes what every later one shares: counted apart.
    projectBench->openCounted (plainArchive, "first plain open", opened);
    const auto plain = projectBench->openCounted (plainArchive, "plain", opened);
    if (plain < 0.0)
    {
        std::printf ("--instructions counts under callgrind only: valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no ...\n");
        return;
    }
    std::printf ("the plain project: document %.1f KB, open %.1f M instructions\n", plainBytes / 1024.0, plain / 1.0e6);
    const auto header = padded ("child: kind", 38) + padded ("n KB", 8, true) + padded ("M instr", 10, true) + padded ("per byte", 10, true)
                        + padded ("8n KB", 8, true) + padded ("M instr", 10, true) + padded ("per byte", 10, true) + padded ("8n/n", 7, true)
                        + "  note";
    std::printf ("%s\n", header.toRawUTF8());
    for (const auto& child : projectChildren)
    {
        for (const auto& kind : childKinds)
        {
            const auto label = juce::String (child.name) + ": " + kind.name;
            if (options.only.isNotEmpty() && ! label.containsIgnoreCase (options.only))
                continue;
            auto text = padded (label, 38);
            double counts[2] = {};
            juce::String note;
            for (int step = 0; step < 2; ++step)
            {
                const auto bytes = first << (3 * step);
                const auto archive = projectBench->writeGrown (kind.growth (child.find), bytes);
                const auto documentBytes = (double) projectBench->caseFolder.getChildFile ("project.xml").getSize();
                counts[step] = projectBench->openCounted (archive, label + (step == 0 ? " n" : " 8n"), opened);
                const auto added = juce::jmax (1.0, documentBytes - plainBytes);
                text += padded (juce::String (juce::roundToInt (documentBytes / 1024.0)), 8, true) + padded (juce::String (counts[step] / 1.0e6, 1), 10, true)
                        + padded (juce::String ((counts[step] - plain) / added, 1), 10, true);
                note = opened ? "opened" : "refused";
            }
            text += padded (juce::String (counts[1] / juce::jmax (1.0, counts[0]), 2), 7, true) + "  " + note;
            std::printf ("%s\n", text.toRawUTF8());
            std::fflush (stdout);
        }
    }
}

bool wanted (const Dimension& dimension)
{
    return options.only.isEmpty() || juce::String (dimension.document).containsIgnoreCase (options.only)
           || juce::String (dimension.dimension).containsIgnoreCase (options.only);
}

void runAll (const std::vector<Dimension>& dimensions)
{
    for (const auto& dimension : dimensions)
        if (wanted (dimension))
            runDimension (dimension);
}

bool anyWanted (const std::vector<Dimension>& dimensions)
{
    return std::any_of (dimensions.begin(), dimensions.end(), wanted);
}
} // namespace

int main (int argc, char** argv)
{
    bool threeRuns = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        if (argument == "--large")
            options.large = true;
        else if (argument.startsWith ("--only="))
            options.only = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (argument == "--three-runs")
            threeRuns = true;
        else if (argument.startsWith ("--first="))
            options.first = argument.fromFirstOccurrenceOf ("=", false, false).getLargeIntValue();
        else if (argument == "--once")
            options.once = true;
        else if (argument == "--children")
            options.children = true;
        else if (argument == "--instructions")
            options.children = options.instructions = true;
        else
        {
            std::printf ("usage: %s [--large] [--only=<text>] [--three-runs] [--first=<n>] [--once] [--children] [--instructions]\n", argv[0]);
            return argument == "--help" ? 0 : 1;
        }
    }
    if (options.large)
    {
        options.capSeconds = 120.0;
        options.repeatSeconds = 1.0;
    }
    if (threeRuns)
        options.repeatSeconds = options.capSeconds;

    zorvi::bench::PrivateHome home ("zq-scaling-bench");
    if (! home.exists())
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        zorvi::ui::displayUserAreaSource() = [] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> {
            return juce::Rectangle<int> (0, 0, 2560, 1440);
        };
        std::printf ("document scaling (%s sizes), load %.1f at the start\n", options.large ? "large" : "quick", loadAverage());
        if (! options.children)
            printHeader();
        try
        {
            if (options.children)
            {
                ProjectBench project (home);
                projectBench = &project;
                if (options.instructions)
                    runChildrenInstructions();
                else
                    runChildren();
                projectBench = nullptr;
            }
            else
            {
                if (const auto dimensions = projectDimensions(); anyWanted (dimensions))
                {
                    ProjectBench project (home);
                    projectBench = &project;
                    runAll (dimensions);
                    projectBench = nullptr;
                }
                runAll (settingsDimensions());
                runAll (presetsDimensions());
                runAll (recentListDimensions());
                runAll (plugInListDimensions());
                if (const auto dimensions = plugInStateDimensions(); anyWanted (dimensions))
                {
                    PlugInStateBench state;
                    plugInStateBench = &state;
                    runAll (dimensions);
                    plugInStateBench = nullptr;
                }
                if (const auto dimensions = instrumentStateDimensions(); anyWanted (dimensions))
                {
                    InstrumentStateBench state (home.home());
                    instrumentStateBench = &state;
                    runAll (dimensions);
                    instrumentStateBench = nullptr;
                }
            }
        }
        catch (const std::exception& failure)
        {
            std::printf ("failed: %s\n", failure.what());
        }
        std::printf ("load %.1f at the end\n", loadAverage());
        zorvi::ui::displayUserAreaSource() = nullptr;
    }
    return 0;
}
