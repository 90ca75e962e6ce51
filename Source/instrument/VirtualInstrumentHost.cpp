// The VST3 instrument host: known plug-ins, loading, the slot's processing modes, rendering, state
// and the editor window. The isolated scan lives in VirtualInstrumentScan.cpp.

#include "instrument/VirtualInstrumentHost.h"

#include "instrument/HostedVst3State.h"
#include "instrument/InstrumentLibraryOpen.h"
#include "instrument/InstrumentSamplingRules.h"

#include "project/BinaryXml.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace zorvi
{
namespace
{
/** The instrument's editor in a window of its own. Closing only hides it; the window and its
    editor live until the slot replaces or unloads the instrument. */
class HostedPluginWindow final : public juce::DocumentWindow
{
public:
    HostedPluginWindow (const juce::String& title, juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow (title, juce::Colour (0xff090909), juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, false);
        setContentOwned (editor, true);
    }

    void closeButtonPressed() override { setVisible (false); }
};

/** The value its decoder reads for a character, or -1 for a character it skips: those from "+" to
    "z" are read (every one of them, the ones it has no value for as 0), all others skipped. */
int hostingBase64Value (juce::juce_wchar c) noexcept
{
    static const signed char values[] = {
        63, 0,  0,  0,  0,  53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 0,  0,  0,  0,  0,
        0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        19, 20, 21, 22, 23, 24, 25, 26, 0,  0,  0,  0,  0,  0,  27, 28, 29, 30, 31, 32,
        33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52
    };
    const auto index = (juce::int64) c - '+';
    return index >= 0 && index < (juce::int64) sizeof (values) ? values[index] : -1;
}

/** The whole text of an element, as the framework's getAllSubText gives it: every text element
    below it in document order. Without recursion; a single text is shared, not copied. */
juce::String allTextOf (const juce::XmlElement& element)
{
    std::vector<juce::String> texts;
    std::vector<const juce::XmlElement*> pending { &element };
    while (! pending.empty())
    {
        const auto* next = pending.back();
        pending.pop_back();
        if (next->isTextElement())
        {
            texts.push_back (next->getText());
            continue;
        }
        // Children go on the stack last first, so that they come off in document order.
        const auto first = pending.size();
        for (const auto* child : next->getChildIterator())
            pending.push_back (child);
        std::reverse (pending.begin() + (std::ptrdiff_t) first, pending.end());
    }
    if (texts.size() == 1)
        return texts.front();
    juce::MemoryOutputStream joined;
    for (const auto& text : texts)
        joined << text;
    return joined.toUTF8();
}

/** One text the hosting decodes, as its decoder reads it: the byte count, and where the characters
    after the "." start. */
struct HostingText
{
    juce::String text;
    juce::CharPointer_UTF8 characters { nullptr };
    juce::int64 count = 0;
    /** The characters the framework's writer gives `count` bytes, and so the ones the decoder
        reads before every byte is set. */
    juce::int64 charactersNeeded = 0;
};

enum class TextReading
{
    absent,
    readable,
    refused
};

/** Reads the text of the first child of `root` named `name` as the hosting's decoder does (see
    HostableInstrumentState::make): absent when the hosting would hand the instrument nothing for
    it (no such child, or no "." in its text), refused when it cannot hand over the bytes the count
    asks for. */
TextReading readHostingText (const juce::XmlElement& root, const char* name, HostingText& read)
{
    const auto* element = zorvi::project::findChildIgnoringCase (root, name);
    if (element == nullptr)
        return TextReading::absent;
    read.text = allTextOf (*element);
    const auto start = read.text.getCharPointer();
    const auto dot = juce::CharacterFunctions::find (start, (juce::juce_wchar) '.');
    if (dot.isEmpty())
        return TextReading::absent;
    // The count as the decoder reads it: an int, from whatever comes before the ".".
    read.count = juce::String (start, dot).getIntValue();
    read.charactersNeeded = (read.count * 8 + 5) / 6;
    read.characters = dot + 1;
    if (read.count < 0 || read.charactersNeeded > std::numeric_limits<int>::max() / 6)
        return TextReading::refused;

    juce::int64 carried = 0;
    for (auto c = read.characters; carried < read.charactersNeeded;)
    {
        const auto character = c.getAndAdvance();
        if (character == 0)
            return TextReading::refused;
        if (hostingBase64Value (character) >= 0)
            ++carried;
    }
    return TextReading::readable;
}

/** The bytes the hosting's decoder (MemoryBlock::fromBase64Encoding) makes of the text: `count`
    bytes, zero to start with, into which the values of the characters it reads are set six bits at
    a time, the lowest bits first, until every byte is set. Four values fill three whole bytes; the
    last, partly filled bytes are set as the decoder sets them. */
juce::MemoryBlock decodeHostingText (const HostingText& read)
{
    juce::MemoryBlock bytes ((size_t) read.count, true);
    auto* out = static_cast<juce::uint8*> (bytes.getData());
    auto c = read.characters;
    const auto nextValue = [&c] {
        for (;;)
            if (const auto value = hostingBase64Value (c.getAndAdvance()); value >= 0)
                return (juce::uint32) value;
    };
    juce::int64 group = 0;
    const auto wholeGroups = read.count / 3;
    for (; group < wholeGroups; ++group)
    {
        auto bits = nextValue();
        bits |= nextValue() << 6;
        bits |= nextValue() << 12;
        bits |= nextValue() << 18;
        *out++ = (juce::uint8) bits;
        *out++ = (juce::uint8) (bits >> 8);
        *out++ = (juce::uint8) (bits >> 16);
    }
    for (auto position = (size_t) group * 24, end = (size_t) read.charactersNeeded * 6; position < end; position += 6)
        bytes.setBitRange (position, 6, (int) nextValue());
    return bytes;
}

/** What a load says when the drive that holds the instrument's library did not answer in time. */
juce::String instrumentLibraryNotAnsweringText()
{
    return "Failed to instantiate VST3: its drive did not answer";
}

int renderChannelCount (const juce::AudioPluginInstance& instance) noexcept
{
    return juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

/** The framework's hosting of an instrument sizes its channel lists and its MIDI event list on the
    first blocks after a prepare, growing them as they fill. One block run here, on the thread that
    prepares, with no note played (poly pressure 0 on every key, for which nothing sounds), grows
    them once, so the audio thread's blocks allocate nothing. An instrument that fails in it fails
    again in its first real block, where the failure is reported as it always was. The caller owns
    the instance alone or holds its slot's lock. */
void runPreparingBlock (juce::AudioPluginInstance& instance, int block)
{
    juce::AudioBuffer<float> silence (renderChannelCount (instance), juce::jmax (1, block));
    silence.clear();
    juce::MidiBuffer events;
    for (int note = 0; note < 128; ++note)
        events.addEvent (juce::MidiMessage::aftertouchChange (1, note, 0), 0);
    try
    {
        instance.processBlock (silence, events);
    }
    catch (...)
    {
    }
}

/** The usable output buses of an instance: a current layout with at least one channel. */
std::vector<VirtualInstrumentHost::OutputBusInfo> listOutputBuses (juce::AudioPluginInstance& instance)
{
    std::vector<VirtualInstrumentHost::OutputBusInfo> buses;
    int offset = 0;
    for (int i = 0; i < instance.getBusCount (false); ++i)
    {
        auto* bus = instance.getBus (false, i);
        if (bus == nullptr)
            continue;
        const int channels = bus->getNumberOfChannels();
        if (bus->getCurrentLayout().size() < 1 || channels < 1)
            continue;
        auto name = bus->getName().trim();
        if (name.isEmpty())
            name = "OUTPUT " + juce::String (i + 1);
        buses.push_back ({ i, offset, channels, name, true });
        offset += channels;
    }
    return buses;
}
} // namespace

std::optional<HostableInstrumentState> HostableInstrumentState::make (const juce::MemoryBlock& state)
{
    // No bytes at all hold nothing to keep: the instrument starts from its own defaults. Bytes in
    // another form are refused like a state the reader refuses, so that the stored bytes are kept
    // rather than replaced by the defaults the instrument would start from.
    HostableInstrumentState hostable;
    if (state.isEmpty())
        return hostable;
    if (! zorvi::project::isBinaryXml (state.getData(), state.getSize()))
        return std::nullopt;

    zorvi::project::XmlReadLimits limits;
    limits.maximumTreeBytes = state.getSize() + (1u << 20);
    auto tree = zorvi::project::readBinaryXml (state.getData(), state.getSize(), limits);
    if (tree == nullptr)
        return std::nullopt;

    HostingText component, controller;
    const auto componentReading = readHostingText (*tree, "IComponent", component);
    const auto controllerReading = readHostingText (*tree, "IEditController", controller);
    if (componentReading == TextReading::refused || controllerReading == TextReading::refused)
        return std::nullopt;
    // The texts are shared with the tree, which holds nothing else the instrument is handed.
    tree.reset();

    if (componentReading == TextReading::readable)
        hostable.component = decodeHostingText (component);
    component = {};
    if (controllerReading == TextReading::readable)
        hostable.controller = decodeHostingText (controller);
    return hostable;
}

juce::MemoryBlock HostableInstrumentState::makeBlock() const
{
    juce::XmlElement state ("VST3PluginState");
    if (component.has_value())
        state.createNewChildElement ("IComponent")->addTextElement (component->toBase64Encoding());
    if (controller.has_value())
        state.createNewChildElement ("IEditController")->addTextElement (controller->toBase64Encoding());
    juce::MemoryBlock block;
    if (component.has_value() || controller.has_value())
        juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

juce::String VirtualInstrumentHost::getFailureMessage (int failure)
{
    if (failure == failedWhilePreparing)
        return "The instrument could not be prepared for playback";
    if (failure == failedWhileRendering)
        return "The instrument stopped producing render blocks";
    return {};
}

juce::String VirtualInstrumentHost::getStoppedAnsweringMessage()
{
    return "The instrument stopped answering";
}

juce::String VirtualInstrumentHost::getBusyMessage()
{
    return "The instrument is busy: try again when it has finished";
}

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> VirtualInstrumentHost::OfflinePlayHead::getPosition() const
{
    const auto samples = samplePosition.load();
    const double seconds = (double) samples / juce::jmax (sampleRate, 1.0);
    const double ppq = seconds * 120.0 / 60.0;

    PositionInfo info;
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setTimeInSeconds (seconds);
    info.setBpm (120.0);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    info.setTimeInSamples (samples);
    info.setIsPlaying (true);
    return info;
}

VirtualInstrumentHost::Slot::~Slot()
{
    if (instance != nullptr)
        instance->removeListener (this);
    editorWindow = nullptr;
    instance = nullptr;
}

void VirtualInstrumentHost::Slot::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) { ++changeCounter; }
void VirtualInstrumentHost::Slot::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) { ++changeCounter; }

//==============================================================================
VirtualInstrumentHost::VirtualInstrumentHost()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    slots.push_back (std::make_unique<Slot>());
    lifetime = std::make_shared<AsyncLifetime>();
    lifetime->host = this;
    scanWorkerExecutable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // The cache is read once per start, on a thread of its own: the window's thread meanwhile goes
    // on building the window, and only waits for the list where it needs it.
    firstRead = std::async (std::launch::async, &KnownList::readCache);
}

VirtualInstrumentHost::~VirtualInstrumentHost()
{
    if (shuttingDown.exchange (true))
        return;
    cancelPendingUpdate();
    lifetime->host = nullptr;
    if (firstRead.valid())
        firstRead.wait();
    if (scanFuture.valid())
        scanFuture.wait();
    for (int i = 0; i < (int) slots.size(); ++i)
    {
        unloadInstrument (i);
        // A render or another call that never returned is still inside the instance, and an ask
        // for its state on a thread of its own may still return into it: the slot, and with it
        // the instance and its library, is left to the end of the program rather than destroyed.
        if (slots[(size_t) i]->renderWatch.isCallUnderWay() || slots[(size_t) i]->stateAsks.load() > 0)
            [[maybe_unused]] auto* left = slots[(size_t) i].release();
    }
}

void VirtualInstrumentHost::readAudioSettings (double& rate, int& block) const
{
    const std::lock_guard<std::mutex> lock (audioSettingsMutex);
    rate = sampleRate;
    block = blockSize;
}

//==============================================================================
std::optional<VirtualInstrumentHost::KnownList> VirtualInstrumentHost::KnownList::readCache()
{
    KnownList list;
    if (! loadKnownPluginList (list.plugins))
        return std::nullopt;
    for (const auto& type : list.plugins.getTypes())
        if (type.isInstrument && type.pluginFormatName == "VST3")
            list.instruments.push_back (type);
    std::sort (list.instruments.begin(), list.instruments.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b) {
        if (const int maker = a.manufacturerName.compareIgnoreCase (b.manufacturerName); maker != 0)
            return maker < 0;
        return a.name.compareIgnoreCase (b.name) < 0;
    });
    return list;
}

void VirtualInstrumentHost::takeFirstReadLocked() const
{
    if (! firstRead.valid())
        return;
    if (auto read = firstRead.get())
        knownPlugins = std::move (*read);
}

void VirtualInstrumentHost::installKnownList (KnownList list)
{
    const std::lock_guard<std::mutex> lock (listMutex);
    // A read of an older cache that was never taken must not replace this one later.
    if (firstRead.valid())
        firstRead.wait();
    firstRead = {};
    knownPlugins = std::move (list);
}

void VirtualInstrumentHost::loadPluginCache()
{
    if (auto read = KnownList::readCache())
        installKnownList (std::move (*read));
    else
    {
        const std::lock_guard<std::mutex> lock (listMutex);
        takeFirstReadLocked();
    }
}

std::vector<juce::PluginDescription> VirtualInstrumentHost::getAvailableInstruments() const
{
    const std::lock_guard<std::mutex> lock (listMutex);
    takeFirstReadLocked();
    return knownPlugins.instruments;
}

//==============================================================================
void VirtualInstrumentHost::loadInstrumentAsync (int slot, const juce::PluginDescription& description,
                                                 std::function<void (bool, const juce::String&)> onDone)
{
    if (! isValidSlot (slot))
    {
        if (onDone)
            onDone (false, "Invalid instrument slot");
        return;
    }
    if (! description.isInstrument)
    {
        if (onDone)
            onDone (false, "The selected VST3 is not an instrument");
        return;
    }

    double rate = 44100.0;
    int block = 512;
    readAudioSettings (rate, block);

    // The instance is created on the message thread after this call returns, as the framework's
    // asynchronous creation does, but inside a guard: the framework reads the new instance's state
    // while it creates it, and an exception from the plug-in there would otherwise end the program.
    // The framework opens the plug-in's library on that thread, and the plug-in folders are the
    // user's, on any drive: the library is looked at and opened first on a thread of its own
    // (openInstrumentLibraryAhead), so that the framework's open finds it loaded, and the hosting,
    // told so, neither looks at the bundle again nor changes into its folder; one that does not
    // answer within the bound fails the load instead, and the instrument already loaded stays.
    auto token = lifetime;
    zorvi::ui::askOutsidePath<juce::String> (
        juce::File::createFileWithoutCheckingPath (description.fileOrIdentifier),
        [description] (const juce::File&) { return openInstrumentLibraryAhead (description); },
        [token, slot, description, onDone, rate, block] (std::optional<juce::String> opened) {
            auto* host = token->host.load();
            if (host == nullptr)
                return;
            juce::String error;
            std::unique_ptr<juce::AudioPluginInstance> instance;
            try
            {
                if (! opened.has_value())
                    error = instrumentLibraryNotAnsweringText();
                else if (opened->isNotEmpty())
                    error = *opened;
                else
                    instance = host->formatManager.createPluginInstance (description, rate, block, error);
            }
            catch (...)
            {
                instance = nullptr;
                error.clear();
            }
            host->completeLoad (slot, description, std::move (instance), error, rate, block, onDone);
        },
        zorvi::ui::outsidePathAnswerWait().load());
}

void VirtualInstrumentHost::completeLoad (int slotIndex, const juce::PluginDescription& description,
                                          std::unique_ptr<juce::AudioPluginInstance> instance, juce::String error,
                                          double rate, int block, const std::function<void (bool, const juce::String&)>& onDone)
{
    const auto fail = [&onDone, &instance] (const juce::String& message) {
        instance = nullptr;
        if (onDone)
            onDone (false, message);
    };

    if (instance == nullptr)
        return fail (error.isNotEmpty() ? error : juce::String ("Failed to instantiate VST3"));

    std::vector<OutputBusInfo> buses;
    int channels = 2;
    try
    {
        if (! instance->acceptsMidi())
            return fail ("The selected instrument does not accept MIDI");

        // Every bus at its last enabled layout; when the instrument refuses that as a whole, each
        // silent output bus on its own.
        auto layout = instance->getBusesLayout();
        for (int i = 0; i < layout.inputBuses.size(); ++i)
            if (auto* bus = instance->getBus (true, i))
                layout.inputBuses.getReference (i) = bus->getLastEnabledLayout();
        for (int i = 0; i < layout.outputBuses.size(); ++i)
            if (auto* bus = instance->getBus (false, i))
                layout.outputBuses.getReference (i) = bus->getLastEnabledLayout();
        if (! instance->setBusesLayout (layout))
            for (int i = 0; i < instance->getBusCount (false); ++i)
                if (auto* bus = instance->getBus (false, i); bus != nullptr && bus->getNumberOfChannels() == 0)
                    instance->setChannelLayoutOfBus (false, i, bus->getLastEnabledLayout());

        if (instance->getTotalNumOutputChannels() <= 0)
            return fail ("The selected instrument has no usable audio output");

        instance->setRateAndBufferSizeDetails (rate, block);
        instance->prepareToPlay (rate, block);
        runPreparingBlock (*instance, block);
        channels = renderChannelCount (*instance);
        buses = listOutputBuses (*instance);
    }
    catch (...)
    {
        return fail (getFailureMessage (failedWhilePreparing));
    }

    // The state the instrument starts with: what a save keeps should it stop answering before it
    // was ever asked for its state.
    std::shared_ptr<const juce::MemoryBlock> startState;
    try
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        startState = std::make_shared<const juce::MemoryBlock> (std::move (state));
    }
    catch (...)
    {
    }

    auto& slot = *slots[(size_t) slotIndex];
    std::unique_ptr<juce::AudioPluginInstance> previous;
    {
        // The instrument loaded before that stopped answering stays as it is: the new one is not
        // loaded in its place.
        std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
        if (! lockSlot (slot, lock))
            return fail (describeRefusedLock (slotIndex));
        slot.editorWindow = nullptr; // the old editor goes before its instance
        if (slot.instance != nullptr)
        {
            releaseInstance (slot);
            slot.instance->removeListener (&slot);
            previous = std::move (slot.instance);
        }
        slot.instance = std::move (instance);
        slot.instance->addListener (&slot);
        ++slot.changeCounter;
        if (slot.renderBuffer.getNumChannels() != channels || slot.renderBuffer.getNumSamples() != block)
            slot.renderBuffer.setSize (channels, block);
        slot.renderBlockSize = block;
        slot.prepared = true;
        slot.offline = false;
        slot.failure = noFailure;
        {
            const std::lock_guard<std::mutex> info (slot.infoMutex);
            slot.description = description;
            slot.outputBuses = buses;
        }
        slot.loaded = true;
    }
    keepState (slot, std::move (startState));
    previous = nullptr;

    if (onDone)
        onDone (true, description.name + " loaded");
}

void VirtualInstrumentHost::unloadInstrument (int slotIndex)
{
    if (! isValidSlot (slotIndex))
        return;
    auto& slot = *slots[(size_t) slotIndex];
    // An instrument that stopped answering stays loaded as it is: its render may still return
    // into it.
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (! lockSlot (slot, lock))
        return;
    slot.loaded = false;
    slot.editorWindow = nullptr;
    if (slot.instance != nullptr)
    {
        releaseInstance (slot);
        slot.instance->removeListener (&slot);
        slot.instance = nullptr;
    }
    ++slot.changeCounter;
    {
        const std::lock_guard<std::mutex> info (slot.infoMutex);
        slot.description = juce::PluginDescription();
        slot.outputBuses.clear();
    }
    if (slot.renderBuffer.getNumChannels() > 0 || slot.renderBuffer.getNumSamples() > 0)
        slot.renderBuffer.setSize (0, 0);
    slot.renderBlockSize = 0;
    slot.prepared = false;
    slot.offline = false;
    slot.failure = noFailure;
    lock.unlock();
    keepState (slot, nullptr);
}

//==============================================================================
std::vector<VirtualInstrumentHost::OutputBusInfo> VirtualInstrumentHost::getOutputBuses (int slot) const
{
    if (! isValidSlot (slot))
        return {};
    auto& s = *slots[(size_t) slot];
    const std::lock_guard<std::mutex> lock (s.infoMutex);
    return s.outputBuses;
}

bool VirtualInstrumentHost::isInstrumentLoaded (int slot) const
{
    return isValidSlot (slot) && slots[(size_t) slot]->loaded.load();
}

juce::String VirtualInstrumentHost::getInstrumentName (int slot) const
{
    if (! isValidSlot (slot))
        return {};
    auto& s = *slots[(size_t) slot];
    const std::lock_guard<std::mutex> lock (s.infoMutex);
    return s.description.name;
}

juce::PluginDescription VirtualInstrumentHost::getInstrumentDescription (int slot) const
{
    if (! isValidSlot (slot))
        return {};
    auto& s = *slots[(size_t) slot];
    const std::lock_guard<std::mutex> lock (s.infoMutex);
    return s.description;
}

juce::uint64 VirtualInstrumentHost::getInstrumentRevision (int slot) const
{
    return isValidSlot (slot) ? slots[(size_t) slot]->changeCounter.load() : 0;
}

bool VirtualInstrumentHost::hasInstrumentStoppedAnswering (int slot) const noexcept
{
    return isValidSlot (slot)
           && slots[(size_t) slot]->renderWatch.hasStoppedAnswering (juce::Time::getMillisecondCounter(), getStoppedAnsweringLimitMs());
}

bool VirtualInstrumentHost::lockUnlessStoppedAnswering (std::unique_lock<std::mutex>& lock, int slot) const
{
    if (! isValidSlot (slot))
    {
        lock.lock();
        return true;
    }
    return zorvi::lockUnlessStoppedAnswering (lock, slots[(size_t) slot]->renderWatch, getStoppedAnsweringLimitMs(), findLockWaitMs());
}

juce::String VirtualInstrumentHost::describeRefusedLock (int slot) const
{
    return hasInstrumentStoppedAnswering (slot) ? getStoppedAnsweringMessage() : getBusyMessage();
}

int VirtualInstrumentHost::findLockWaitMs() const noexcept
{
    // The window answers within the real-time limit whatever the instrument does; a thread of
    // work waits for as long as a call that makes progress may take.
    return zorvi::instrument::isOnMessageThread() ? getStoppedAnsweringLimitMs()
                                                  : juce::jmax (getStoppedAnsweringLimitMs(), InstrumentRenderWatch::callLimitMs().load());
}

bool VirtualInstrumentHost::lockSlot (Slot& slot, std::unique_lock<std::mutex>& lock) const
{
    return zorvi::lockUnlessStoppedAnswering (lock, slot.renderWatch, getStoppedAnsweringLimitMs(), findLockWaitMs());
}

void VirtualInstrumentHost::keepState (Slot& slot, std::shared_ptr<const juce::MemoryBlock> given)
{
    const std::lock_guard<std::mutex> lock (slot.keptStateMutex);
    slot.keptState = std::move (given);
    slot.keptStateTime = juce::Time::getCurrentTime();
}

bool VirtualInstrumentHost::getKeptInstrumentState (int slotIndex, juce::MemoryBlock& state, juce::Time& givenAt) const
{
    if (! isValidSlot (slotIndex))
        return false;
    auto& slot = *slots[(size_t) slotIndex];
    std::shared_ptr<const juce::MemoryBlock> given;
    {
        const std::lock_guard<std::mutex> lock (slot.keptStateMutex);
        given = slot.keptState;
        givenAt = slot.keptStateTime;
    }
    if (given == nullptr)
        return false;
    state = *given;
    return true;
}

//==============================================================================
template <typename Operation>
bool VirtualInstrumentHost::withInstance (int slotIndex, bool needsPreparedInstance, const char* missingMessage,
                                          const char* failureMessage, juce::String& error, Operation&& operation) const
{
    if (! isValidSlot (slotIndex))
    {
        error = "Invalid instrument slot";
        return false;
    }
    auto& slot = *slots[(size_t) slotIndex];
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (! lockSlot (slot, lock))
    {
        error = describeRefusedLock (slotIndex);
        return false;
    }
    if (slot.instance == nullptr || (needsPreparedInstance && ! slot.prepared))
    {
        error = missingMessage;
        return false;
    }
    // Counted for the watch: the instance may never return from the call.
    slot.renderWatch.begin (juce::Time::getMillisecondCounter(), InstrumentRenderWatch::callLimitMs().load());
    try
    {
        operation (*slot.instance);
        slot.renderWatch.end();
    }
    catch (...)
    {
        slot.renderWatch.end();
        error = failureMessage;
        return false;
    }
    error.clear();
    return true;
}

bool VirtualInstrumentHost::getInstrumentState (int slot, juce::MemoryBlock& state, juce::String& error) const
{
    state.reset();
    const bool saved = withInstance (slot, false, "The virtual instrument is no longer loaded",
                                     "The instrument state could not be saved before key detection", error,
                                     [&state] (juce::AudioPluginInstance& instance) { instance.getStateInformation (state); });
    if (! saved)
        state.reset();
    else
        keepState (*slots[(size_t) slot], std::make_shared<const juce::MemoryBlock> (state));
    return saved;
}

bool VirtualInstrumentHost::askInstrumentState (int slotIndex, juce::MemoryBlock& state, juce::String& error, int waitLimitMs) const
{
    state.reset();
    if (! isValidSlot (slotIndex))
    {
        error = "Invalid instrument slot";
        return false;
    }

    // What the ask's thread hands back; shared, since the ask may outlive this call.
    struct Ask
    {
        std::mutex mutex;
        std::condition_variable answered;
        bool finished = false, given = false;
        juce::MemoryBlock state;
        juce::String error;
    };
    auto ask = std::make_shared<Ask>();
    auto& slot = *slots[(size_t) slotIndex];
    const int realtimeLimitMs = getStoppedAnsweringLimitMs();
    const int callLimitMs = InstrumentRenderWatch::callLimitMs().load();
    // The ask touches the slot alone (never the host, which may go meanwhile; the slot then stays,
    // stateAsks), and the slot last of all.
    ++slot.stateAsks;
    try
    {
        std::thread ([ask, &slot, realtimeLimitMs, callLimitMs] {
            juce::MemoryBlock given;
            juce::String why;
            bool ok = false;
            {
                std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
                if (! zorvi::lockUnlessStoppedAnswering (lock, slot.renderWatch, realtimeLimitMs, juce::jmax (realtimeLimitMs, callLimitMs)))
                {
                    why = slot.renderWatch.hasStoppedAnswering (juce::Time::getMillisecondCounter(), realtimeLimitMs) ? getStoppedAnsweringMessage()
                                                                                                                     : getBusyMessage();
                }
                else if (slot.instance == nullptr)
                {
                    why = "The virtual instrument is no longer loaded";
                }
                else
                {
                    slot.renderWatch.begin (juce::Time::getMillisecondCounter(), callLimitMs);
                    try
                    {
                        // Without the message manager's lock, which would hold the window's
                        // thread for as long as the instance does not return.
                        if (! juce::getVST3StateOnCallingThread (*slot.instance, given))
                            slot.instance->getStateInformation (given);
                        ok = true;
                    }
                    catch (...)
                    {
                        why = "The instrument state could not be saved before key detection";
                    }
                    slot.renderWatch.end();
                }
            }
            if (ok)
                keepState (slot, std::make_shared<const juce::MemoryBlock> (given));
            {
                const std::lock_guard<std::mutex> answer (ask->mutex);
                ask->finished = true;
                ask->given = ok;
                ask->state = std::move (given);
                ask->error = why;
            }
            ask->answered.notify_all();
            --slot.stateAsks;
        }).detach();
    }
    catch (...)
    {
        --slot.stateAsks;
        error = "The instrument state could not be saved before key detection";
        return false;
    }

    // Waited for while it makes progress: until it answers, the instrument stopped answering (the
    // ask's call, or the one it waits behind), or the caller's bound.
    using Clock = std::chrono::steady_clock;
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds (juce::jmax (0, waitLimitMs));
    std::unique_lock<std::mutex> waiting (ask->mutex);
    while (! ask->finished)
    {
        if (ask->answered.wait_for (waiting, std::chrono::milliseconds (5), [&ask] { return ask->finished; }))
            break;
        if (hasInstrumentStoppedAnswering (slotIndex) || Clock::now() >= giveUpAt)
        {
            error = getStoppedAnsweringMessage();
            return false;
        }
    }
    if (! ask->given)
    {
        error = ask->error;
        return false;
    }
    state = std::move (ask->state);
    error.clear();
    return true;
}

bool VirtualInstrumentHost::setInstrumentState (int slot, const juce::MemoryBlock& state, juce::String& error, StateRestore occasion)
{
    auto hostable = HostableInstrumentState::make (state);
    if (! hostable.has_value())
    {
        error = "Invalid instrument state";
        return false;
    }
    if (! restoreState (slot, std::make_shared<const HostableInstrumentState> (std::move (*hostable)), error, occasion))
        return false;
    // The state it now holds is the one handed over, which came from it before.
    keepState (*slots[(size_t) slot], std::make_shared<const juce::MemoryBlock> (state));
    return true;
}

bool VirtualInstrumentHost::setInstrumentState (int slot, std::shared_ptr<const HostableInstrumentState> state, juce::String& error,
                                                StateRestore occasion)
{
    if (! restoreState (slot, std::move (state), error, occasion))
        return false;
    // What it was handed (an opened project's state) is the project's: nothing of it is kept here.
    keepState (*slots[(size_t) slot], nullptr);
    return true;
}

bool VirtualInstrumentHost::restoreState (int slot, std::shared_ptr<const HostableInstrumentState> state, juce::String& error,
                                          StateRestore occasion)
{
    if (state == nullptr)
    {
        error = "Invalid instrument state";
        return false;
    }
    const auto* failure = occasion == StateRestore::fromProject ? "The instrument state could not be restored from the project"
                                                                : "The instrument state could not be restored after key detection";
    return withInstance (slot, false, "The virtual instrument is no longer loaded", failure, error,
                         [&state] (juce::AudioPluginInstance& instance) {
                             // The hosting takes the decoded bytes as they are, each part held
                             // through the state (the pointers share its ownership); an instance of
                             // another kind only through the block of the hosting's own form.
                             const std::shared_ptr<const juce::MemoryBlock> component (state, state->getComponentBytes());
                             const std::shared_ptr<const juce::MemoryBlock> controller (state, state->getControllerBytes());
                             if (! juce::setVST3StateFromDecodedBytes (instance, component != nullptr ? component : nullptr,
                                                                       controller != nullptr ? controller : nullptr))
                             {
                                 const auto block = state->makeBlock();
                                 instance.setStateInformation (block.getData(), (int) block.getSize());
                             }
                         });
}

bool VirtualInstrumentHost::resetInstrument (int slot, juce::String& error)
{
    return withInstance (slot, true, "The virtual instrument is not ready", "The instrument could not reset its processing state",
                         error, [] (juce::AudioPluginInstance& instance) { instance.reset(); });
}

void VirtualInstrumentHost::releaseInstance (Slot& slot) noexcept
{
    // An instance that throws while it lets go is on its way out anyway.
    try
    {
        if (slot.prepared)
            slot.instance->releaseResources();
        slot.instance->setPlayHead (nullptr);
    }
    catch (...)
    {
    }
}

void VirtualInstrumentHost::sizeRenderBuffer (Slot& slot, int block)
{
    const int channels = renderChannelCount (*slot.instance);
    if (slot.renderBuffer.getNumChannels() != channels || slot.renderBuffer.getNumSamples() != block)
        slot.renderBuffer.setSize (channels, block);
    slot.renderBlockSize = block;
}

void VirtualInstrumentHost::prepareForRealtime (Slot& slot, double rate, int block)
{
    if (slot.prepared)
    {
        slot.prepared = false;
        slot.instance->releaseResources();
    }
    slot.instance->setPlayHead (nullptr);
    slot.instance->setNonRealtime (false);
    slot.offline = false;
    slot.instance->setRateAndBufferSizeDetails (rate, block);
    slot.instance->prepareToPlay (rate, block);
    runPreparingBlock (*slot.instance, block);
    sizeRenderBuffer (slot, block);
    slot.prepared = true;
}

bool VirtualInstrumentHost::beginOfflineRender (int slotIndex, juce::String& error)
{
    if (! isValidSlot (slotIndex))
    {
        error = "Invalid instrument slot";
        return false;
    }
    double rate = 44100.0;
    int block = 512;
    readAudioSettings (rate, block);

    auto& slot = *slots[(size_t) slotIndex];
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (! lockSlot (slot, lock))
    {
        error = describeRefusedLock (slotIndex);
        return false;
    }
    if (slot.instance == nullptr)
    {
        error = "The virtual instrument is no longer loaded";
        return false;
    }

    // Any thread: key detection and the offline render switch on their own tasks. The instance is
    // prepared on this thread without the message manager's lock, so that one that hangs in its
    // prepare holds this thread alone, and the calls are counted for the watch as a state call is:
    // one that never returns makes the instrument stopped answering after the call limit, and
    // nothing waits for it then.
    slot.renderWatch.begin (juce::Time::getMillisecondCounter(), InstrumentRenderWatch::callLimitMs().load());
    try
    {
        if (slot.prepared)
        {
            slot.prepared = false;
            slot.instance->releaseResources();
        }
        slot.instance->setNonRealtime (true);
        slot.playHead.sampleRate = juce::jmax (rate, 1.0);
        slot.playHead.samplePosition = 0;
        slot.instance->setPlayHead (&slot.playHead);
        slot.instance->setRateAndBufferSizeDetails (rate, block);
        juce::prepareVST3OnCallingThread (*slot.instance, rate, block);
    }
    catch (...)
    {
        try
        {
            slot.instance->setPlayHead (nullptr);
            slot.instance->setNonRealtime (false);
            slot.instance->setRateAndBufferSizeDetails (rate, block);
            juce::prepareVST3OnCallingThread (*slot.instance, rate, block);
            slot.prepared = true;
        }
        catch (...)
        {
            slot.prepared = false;
        }
        slot.renderWatch.end();
        slot.offline = false;
        error = "The instrument rejected offline processing mode";
        return false;
    }
    slot.renderWatch.end();

    slot.prepared = true;
    slot.offline = true;
    sizeRenderBuffer (slot, block);
    error.clear();
    return true;
}

void VirtualInstrumentHost::endOfflineRender (int slotIndex)
{
    if (! isValidSlot (slotIndex))
        return;
    double rate = 44100.0;
    int block = 512;
    readAudioSettings (rate, block);

    auto& slot = *slots[(size_t) slotIndex];
    // One that stopped answering stays as it is, and renders nothing.
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (lockSlot (slot, lock) && slot.instance != nullptr && slot.offline)
        prepareForRealtime (slot, rate, block);
}

void VirtualInstrumentHost::getMidiNoteNames (int slotIndex, int channel, std::array<juce::String, 128>& names)
{
    // JUCE 7's plug-in hosting offers no query for an instrument's note names, so every instrument
    // reports none and the names stay as they are.
    juce::ignoreUnused (slotIndex, channel, names);
}

//==============================================================================
bool VirtualInstrumentHost::renderSlot (int slotIndex, juce::AudioBuffer<float>& output, int numSamples,
                                        juce::MidiBuffer& midi, bool offline) noexcept
{
    const int n = juce::jlimit (0, output.getNumSamples(), numSamples);
    // Every output channel the block does not fill is silent; the filled ones are not cleared
    // first, since the offline render passes through here for every block.
    const auto silenceFrom = [&output, n] (int firstChannel) noexcept {
        for (int c = firstChannel; c < output.getNumChannels(); ++c)
            output.clear (c, 0, n);
        return false;
    };

    if (! isValidSlot (slotIndex) || n == 0 || output.getNumChannels() == 0)
        return silenceFrom (0);

    auto& slot = *slots[(size_t) slotIndex];
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (offline ? ! lockSlot (slot, lock) : ! lock.try_lock())
        return silenceFrom (0);

    if (slot.instance == nullptr || ! slot.prepared || slot.renderBlockSize < n)
        return silenceFrom (0);

    // The instance gets a buffer of exactly n samples: the render buffer itself, laid out again
    // within the room it has for the prepared block, so that nothing is allocated whatever the
    // instrument's channel count (a buffer that refers to other channels allocates its list of
    // channels from 32 on).
    auto& instance = *slot.instance;
    auto& view = slot.renderBuffer;
    if (view.getNumSamples() != n)
        view.setSize (view.getNumChannels(), n, false, false, true);
    view.clear();
    // Counted for the watch (hasInstrumentStoppedAnswering): the render may never return. A
    // real-time render is judged by the device's limit; an offline one, which nothing plays, by
    // its own progress block by block, within the call limit.
    slot.renderWatch.begin (juce::Time::getMillisecondCounter(), offline ? InstrumentRenderWatch::callLimitMs().load() : 0);
    try
    {
        instance.processBlock (view, midi);
        slot.renderWatch.end();
    }
    catch (...)
    {
        slot.renderWatch.end();
        slot.prepared = false;
        // On the audio thread the failure is only flagged; the window's timer reads the flag and
        // unloads the instrument (handleInstrumentFailures). An offline render posts it itself.
        if (offline)
            reportFailure (slot, failedWhileRendering);
        else
            flagFailure (slot, failedWhileRendering);
        return silenceFrom (0);
    }

    if (slot.offline)
        slot.playHead.samplePosition += n;

    int cursor = 0;
    int busStart = 0;
    const int outputChannels = output.getNumChannels();
    for (int b = 0; b < instance.getBusCount (false) && cursor < outputChannels; ++b)
    {
        auto* bus = instance.getBus (false, b);
        if (bus == nullptr)
            continue;
        const int channels = bus->getNumberOfChannels();
        if (bus->getCurrentLayout().size() < 1 || channels < 1)
            continue;
        for (int c = 0; c < channels && cursor < outputChannels; ++c)
            if (busStart + c < view.getNumChannels())
                output.copyFrom (cursor++, 0, view, busStart + c, 0, n);
        busStart += channels;
    }
    silenceFrom (cursor);
    return cursor > 0;
}

void VirtualInstrumentHost::prepareAllSlots (double newRate, int newBlockSize) noexcept
{
    const double rate = newRate > 0.0 ? newRate : 44100.0;
    const int block = juce::jmax (1, newBlockSize);
    {
        const std::lock_guard<std::mutex> lock (audioSettingsMutex);
        sampleRate = rate;
        blockSize = block;
    }
    stoppedAnsweringLimitMs.store (InstrumentRenderWatch::findLimitMs (block, rate), std::memory_order_relaxed);
    for (auto& s : slots)
    {
        auto& slot = *s;
        // An instrument that stopped answering is left as it is.
        std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
        if (! lockSlot (slot, lock) || slot.instance == nullptr)
            continue;
        try
        {
            prepareForRealtime (slot, rate, block);
        }
        catch (...)
        {
            slot.prepared = false;
            reportFailure (slot, failedWhilePreparing);
        }
    }
}

void VirtualInstrumentHost::releaseAllSlots() noexcept
{
    for (auto& s : slots)
    {
        auto& slot = *s;
        // An instrument that stopped answering is left as it is: prepared, its buffer in use.
        std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
        if (! lockSlot (slot, lock))
            continue;
        if (slot.instance != nullptr)
        {
            releaseInstance (slot);
        }
        slot.prepared = false;
        slot.offline = false;
        if (slot.renderBuffer.getNumChannels() > 0 || slot.renderBuffer.getNumSamples() > 0)
            slot.renderBuffer.setSize (0, 0);
        slot.renderBlockSize = 0;
    }
}

//==============================================================================
bool VirtualInstrumentHost::flagFailure (Slot& slot, int failure) noexcept
{
    int expected = noFailure;
    return slot.failure.compare_exchange_strong (expected, failure);
}

void VirtualInstrumentHost::reportFailure (Slot& slot, int failure) noexcept
{
    if (flagFailure (slot, failure))
        triggerAsyncUpdate();
}

bool VirtualInstrumentHost::hasUnhandledFailure() const noexcept
{
    for (const auto& slot : slots)
        if (slot->failure.load() != noFailure)
            return true;
    return false;
}

void VirtualInstrumentHost::handleAsyncUpdate()
{
    handleInstrumentFailures();
}

void VirtualInstrumentHost::handleInstrumentFailures()
{
    for (int i = 0; i < (int) slots.size(); ++i)
    {
        const int failure = slots[(size_t) i]->failure.exchange (noFailure);
        if (failure == noFailure)
            continue;
        if (onInstrumentFailure)
            onInstrumentFailure (i, getFailureMessage (failure)); // the owner stops its work and unloads
        if (slots[(size_t) i]->loaded.load())
            unloadInstrument (i);
    }
}

//==============================================================================
bool VirtualInstrumentHost::showInstrumentEditor (int slotIndex, juce::String& error)
{
    if (! isValidSlot (slotIndex))
    {
        error = "Invalid instrument slot";
        return false;
    }
    auto& slot = *slots[(size_t) slotIndex];
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (! lockSlot (slot, lock))
    {
        error = describeRefusedLock (slotIndex);
        return false;
    }
    if (slot.instance == nullptr)
    {
        error = "Load an instrument first";
        return false;
    }
    if (slot.editorWindow != nullptr)
    {
        slot.editorWindow->setVisible (true);
        slot.editorWindow->toFront (true);
        error.clear();
        return true;
    }
    if (! slot.instance->hasEditor())
    {
        error = "This instrument does not provide an editor";
        return false;
    }
    juce::AudioProcessorEditor* editor = nullptr;
    try
    {
        editor = slot.instance->createEditorIfNeeded();
    }
    catch (...)
    {
        editor = nullptr;
    }
    if (editor == nullptr)
    {
        error = "The instrument editor could not be created";
        return false;
    }

    juce::String title;
    {
        const std::lock_guard<std::mutex> info (slot.infoMutex);
        title = slot.description.name;
    }
    auto window = std::make_unique<HostedPluginWindow> (title, editor);
    window->centreWithSize (juce::jmax (320, editor->getWidth()),
                            juce::jmax (200, editor->getHeight()) + window->getTitleBarHeight());
    slot.editorWindow = std::move (window);
    slot.editorWindow->setVisible (true);
    slot.editorWindow->toFront (true);
    error.clear();
    return true;
}

void VirtualInstrumentHost::hideInstrumentEditor (int slotIndex)
{
    if (! isValidSlot (slotIndex))
        return;
    auto& slot = *slots[(size_t) slotIndex];
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    if (lockSlot (slot, lock) && slot.editorWindow != nullptr)
        slot.editorWindow->setVisible (false);
}

bool VirtualInstrumentHost::isInstrumentEditorVisible (int slotIndex) const
{
    if (! isValidSlot (slotIndex))
        return false;
    auto& slot = *slots[(size_t) slotIndex];
    std::unique_lock<std::mutex> lock (slot.processMutex, std::defer_lock);
    return lockSlot (slot, lock) && slot.editorWindow != nullptr && slot.editorWindow->isVisible();
}

} // namespace zorvi
