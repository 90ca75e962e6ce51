// The test instrument: one VST3 instrument, built once, whose behaviour is chosen by the name of
// the bundle it was loaded from (the tests copy it into bundles named for what they need):
//   drum          a decaying tone of 32 partials per key and velocity on keys 36..84, silent
//                 below velocity 20; a stereo bus and a mono bus "ROOM" (also any other name)
//   silent        a stereo bus that stays silent
//   latency       the drum tone, starting 25 ms after its note-on
//   hot           the drum tone 9 dB louder, so that its loudest hits peak near +3 dBFS
//   quiet         the drum tone, except that key 61 below velocity 28 sounds only faintly: loud
//                 enough for key detection to count it, too faint for a sample to be cut from it
//   multibus      three stereo buses; refuses to enable the second
//   noout         no audio output at all
//   crash         aborts when instantiated
//   hang          never returns from instantiation
//   throwprepare  throws from every prepare after the first one of the process
//   throwprocess  throws from every block it is asked to render
//   throwstate    throws when its state is read or written once it has been prepared (the host
//                 reads it once while it creates the instance)
//   throwcreate   throws when instantiated
//   bigstate      the drum tone, with a state of 60 MiB (as samplers that keep their samples in
//                 their state have): after the count come 60 MiB of a fixed pattern, which a state
//                 applied to it replaces with its own bytes after the count; one parameter, "State
//                 byte", which a state applied to it sets from its first byte after the count (its
//                 value / 255), so a test can tell whether the host refreshed its parameters
// A library whose file ends in "ZQTI-BEHAVIOUR:<name>" behaves as the bundle <name> would, wherever
// it is installed (a test replaces a bundle's library with another instrument's this way).
// Its state is "ZQTI" followed by the number of times a state was applied to it, so a test can
// tell that a saved state was restored. Never installed.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstring>
#include <cmath>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
enum class Behaviour
{
    drum,
    hot,
    quiet,
    silent,
    latency,
    multibus,
    noOutput,
    throwOnPrepare,
    throwOnProcess,
    throwOnState,
    bigState
};

juce::String getBundleName()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (&getBundleName), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const juce::File library (juce::String::fromUTF8 (info.dli_fname));
    // A behaviour marker at the end of the library file wins over the bundle's name.
    juce::FileInputStream stream (library);
    const std::string marker ("ZQTI-BEHAVIOUR:");
    if (stream.openedOk() && stream.getTotalLength() > 64)
    {
        stream.setPosition (stream.getTotalLength() - 64);
        char tail[64] {};
        const auto length = (size_t) stream.read (tail, (int) sizeof (tail));
        const std::string text (tail, length);
        if (const auto at = text.rfind (marker); at != std::string::npos)
            return juce::String (text.substr (at + marker.size())).trim();
    }
    return library.getFileNameWithoutExtension();
}

Behaviour behaviourForName (const juce::String& name)
{
    if (name == "crash")
        std::abort();
    if (name == "hang")
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));

    if (name == "hot") return Behaviour::hot;
    if (name == "quiet") return Behaviour::quiet;
    if (name == "silent") return Behaviour::silent;
    if (name == "latency") return Behaviour::latency;
    if (name == "multibus") return Behaviour::multibus;
    if (name == "noout") return Behaviour::noOutput;
    if (name == "throwprepare") return Behaviour::throwOnPrepare;
    if (name == "throwprocess") return Behaviour::throwOnProcess;
    if (name == "throwstate") return Behaviour::throwOnState;
    if (name == "bigstate") return Behaviour::bigState;
    if (name == "throwcreate") throw std::runtime_error ("creation refused");
    return Behaviour::drum;
}

/** Prepares of the throwprepare bundle in this process (a load prepares once). */
std::atomic<int> preparesInProcess { 0 };

/** One struck key: 32 partials, each a rotating phasor that decays on its own. */
struct Voice
{
    static constexpr int partials = 32;

    void start (int note, int velocity, double sampleRate, int delaySamples, float gain)
    {
        const double fundamental = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        const float level = 0.5f * gain * (float) velocity / 127.0f;
        float weightSum = 0.0f;
        for (int k = 1; k <= partials; ++k)
            weightSum += 1.0f / (float) k;
        for (int k = 0; k < partials; ++k)
        {
            const int number = k + 1;
            const double frequency = juce::jmin (fundamental * number * (1.0 + 0.0007 * number * number), sampleRate * 0.45);
            const double step = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
            rotationCos[k] = (float) std::cos (step);
            rotationSin[k] = (float) std::sin (step);
            real[k] = 0.0f;
            imaginary[k] = level / ((float) number * weightSum);
            const double decaySeconds = 0.06 / (1.0 + 0.08 * number);
            decay[k] = (float) std::exp (-1.0 / (decaySeconds * sampleRate));
        }
        delay = delaySamples;
        active = true;
        age = 0;
    }

    float next() noexcept
    {
        if (delay > 0)
        {
            --delay;
            return 0.0f;
        }
        float sum = 0.0f;
        for (int k = 0; k < partials; ++k)
        {
            const float r = real[k] * rotationCos[k] - imaginary[k] * rotationSin[k];
            const float i = real[k] * rotationSin[k] + imaginary[k] * rotationCos[k];
            real[k] = r * decay[k];
            imaginary[k] = i * decay[k];
            sum += imaginary[k];
        }
        // The slowest partial, the fundamental, decides when the voice has died away.
        if ((++age & 63) == 0 && std::abs (real[0]) + std::abs (imaginary[0]) < 1.0e-7f)
            active = false;
        return sum;
    }

    bool active = false;
    int delay = 0;
    int age = 0;
    float real[partials] {}, imaginary[partials] {}, rotationCos[partials] {}, rotationSin[partials] {}, decay[partials] {};
};

class TestInstrumentEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TestInstrumentEditor (juce::AudioProcessor& owner) : juce::AudioProcessorEditor (owner) { setSize (240, 120); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};

class TestInstrument final : public juce::AudioProcessor
{
public:
    explicit TestInstrument (Behaviour chosen)
        : juce::AudioProcessor (busesFor (chosen)), behaviour (chosen)
    {
        if (behaviour == Behaviour::bigState)
        {
            stateByte = new juce::AudioParameterFloat (juce::ParameterID { "statebyte", 1 }, "State byte", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f);
            addParameter (stateByte);
        }
    }

    const juce::String getName() const override { return "ZQ Test Instrument"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return new TestInstrumentEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        if (! layouts.inputBuses.isEmpty())
            return false;
        // JUCE's VST3 wrapper accepts every bus activation and then asks about the fully enabled
        // layout when the host sets the arrangements, so refusing the second bus is decided against
        // the current layout: it may appear enabled in a request only once the third bus is on
        // (that request then leaves the second one off).
        if (behaviour == Behaviour::multibus && layouts.outputBuses.size() > 2 && ! layouts.outputBuses[1].isDisabled()
            && getChannelLayoutOfBus (false, 2).isDisabled())
            return false;
        for (int i = 0; i < layouts.outputBuses.size(); ++i)
        {
            const auto& set = layouts.outputBuses.getReference (i);
            const auto expected = getBus (false, i) != nullptr ? getBus (false, i)->getDefaultLayout() : juce::AudioChannelSet::stereo();
            if (! set.isDisabled() && set != expected)
                return false;
        }
        return true;
    }

    void prepareToPlay (double newRate, int) override
    {
        if (behaviour == Behaviour::throwOnPrepare && preparesInProcess.fetch_add (1) > 0)
            throw std::runtime_error ("prepare refused");
        sampleRate = newRate > 0.0 ? newRate : 44100.0;
        prepared = true;
        reset();
    }

    void releaseResources() override {}

    void reset() override
    {
        for (auto& voice : voices)
            voice.active = false;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (behaviour == Behaviour::throwOnProcess)
            throw std::runtime_error ("render refused");

        buffer.clear();
        if (behaviour == Behaviour::silent || behaviour == Behaviour::noOutput)
            return;

        const int numSamples = buffer.getNumSamples();
        auto nextEvent = midi.cbegin();
        for (int i = 0; i < numSamples; ++i)
        {
            for (; nextEvent != midi.cend() && (*nextEvent).samplePosition <= i; ++nextEvent)
                handleMessage ((*nextEvent).getMessage());

            float sample = 0.0f;
            for (auto& voice : voices)
                if (voice.active)
                    sample += voice.next();

            // Every enabled bus carries the tone: the main pair, then any further bus.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const int bus = busOfChannel (c);
                const float level = behaviour == Behaviour::hot ? 2.8184f : 1.0f;
                const float gain = level * (bus == 0 ? (c == 0 ? 1.0f : 0.9f) : 0.3f);
                buffer.setSample (c, i, sample * gain);
            }
        }
    }

    void getStateInformation (juce::MemoryBlock& destination) override
    {
        if (behaviour == Behaviour::throwOnState && prepared)
            throw std::runtime_error ("state refused");
        destination.reset();
        destination.append ("ZQTI", 4);
        const juce::int32 count = restores;
        destination.append (&count, sizeof (count));
        if (behaviour == Behaviour::bigState)
        {
            if (bigPayload.isEmpty())
            {
                bigPayload.setSize (bigStatePayloadBytes);
                auto* bytes = static_cast<juce::uint8*> (bigPayload.getData());
                for (size_t i = 0; i < bigPayload.getSize(); ++i)
                    bytes[i] = (juce::uint8) ((i * 2654435761u) >> 13);
            }
            destination.append (bigPayload.getData(), bigPayload.getSize());
        }
    }

    void setStateInformation (const void* data, int size) override
    {
        if (behaviour == Behaviour::throwOnState && prepared)
            throw std::runtime_error ("state refused");
        juce::int32 stored = 0;
        if (size >= 8 && std::memcmp (data, "ZQTI", 4) == 0)
            std::memcpy (&stored, static_cast<const char*> (data) + 4, sizeof (stored));
        restores = stored + 1;
        if (behaviour == Behaviour::bigState && size >= 8)
        {
            bigPayload.replaceAll (static_cast<const char*> (data) + 8, (size_t) size - 8);
            // Set as a state sets a parameter: without telling the host, which learns it from the
            // controller after the state.
            const auto first = size > 8 ? (float) static_cast<const juce::uint8*> (data)[8] : 0.0f;
            static_cast<juce::AudioProcessorParameter*> (stateByte)->setValue (first / 255.0f);
        }
    }

private:
    static BusesProperties busesFor (Behaviour behaviour)
    {
        BusesProperties buses;
        switch (behaviour)
        {
            case Behaviour::noOutput:
                return buses;
            case Behaviour::multibus:
                return buses.withOutput ("MAIN", juce::AudioChannelSet::stereo(), true)
                    .withOutput ("AUX A", juce::AudioChannelSet::stereo(), false)
                    .withOutput ("AUX B", juce::AudioChannelSet::stereo(), false);
            case Behaviour::drum:
            case Behaviour::hot:
            case Behaviour::quiet:
            case Behaviour::bigState:
                return buses.withOutput ("MAIN", juce::AudioChannelSet::stereo(), true)
                    .withOutput ("ROOM", juce::AudioChannelSet::mono(), true);
            case Behaviour::silent:
            case Behaviour::latency:
            case Behaviour::throwOnPrepare:
            case Behaviour::throwOnProcess:
            case Behaviour::throwOnState:
                break;
        }
        return buses.withOutput ("MAIN", juce::AudioChannelSet::stereo(), true);
    }

    int busOfChannel (int channel) const
    {
        int first = 0;
        for (int b = 0; b < getBusCount (false); ++b)
        {
            const int count = getChannelCountOfBus (false, b);
            if (channel < first + count)
                return b;
            first += count;
        }
        return 0;
    }

    void handleMessage (const juce::MidiMessage& message)
    {
        if (message.isAllSoundOff() || message.isAllNotesOff())
        {
            if (message.isAllSoundOff())
                reset();
            return;
        }
        if (! message.isNoteOn())
            return;
        const int note = message.getNoteNumber();
        const int velocity = message.getVelocity();
        if (note < 36 || note > 84 || velocity < 20)
            return;

        auto* chosen = &voices[0];
        for (auto& voice : voices)
        {
            if (! voice.active)
            {
                chosen = &voice;
                break;
            }
            if (voice.age > chosen->age)
                chosen = &voice;
        }
        const int delay = behaviour == Behaviour::latency ? juce::roundToInt (0.025 * sampleRate) : 0;
        const bool faint = behaviour == Behaviour::quiet && note == 61 && velocity < 28;
        chosen->start (note, velocity, sampleRate, delay, faint ? faintGain : 1.0f);
    }

    // The faint notes of the quiet bundle.
    static constexpr float faintGain = 2.0e-6f;

    static constexpr size_t bigStatePayloadBytes = 60 * 1024 * 1024;

    const Behaviour behaviour;
    double sampleRate = 44100.0;
    bool prepared = false;
    std::array<Voice, 8> voices;
    juce::int32 restores = 0;
    juce::MemoryBlock bigPayload;
    juce::AudioParameterFloat* stateByte = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestInstrument (behaviourForName (getBundleName()));
}
