/*
 * Reduces the state of a project to a short hexadecimal hash, so that two states can be compared
 * without keeping either text. The editor's XML is stripped of view settings and of drafts without
 * pending edits, joined with the processor's state and a few live processor values, then written
 * as XML into a stream that hashes the characters as they arrive. The text hash and the stream
 * hash must follow the same arithmetic and decoding, or equal texts would give different results.
 * Equal hashes make equal states very likely but do not prove them. The label and tooltip of the
 * project button are kept here too.
 */
#include "project/ProjectFingerprint.h"
#include "project/ProjectEngineRecords.h"
#include "project/XmlLists.h"

#include <array>

namespace zorvi::project
{
const char* const projectButtonTooltip = "Project: New, Open, Save and settings presets";

namespace
{
// Fills the buffer from its end, lowest digit first, so there are no leading zeros: 0x1f gives
// "1f". The loop body runs before the test, so 0 gives "0"; the 17th byte stays zero as the
// terminator.
juce::String hashDigits (juce::uint64 h)
{
    const char* digits = "0123456789abcdef";
    char buffer[17] {};
    int start = 16;
    do
    {
        buffer[--start] = digits[h & 15u];
        h >>= 4;
    } while (h != 0);
    return juce::String (buffer + start);
}

// Takes the UTF-8 bytes of a text as they are written and keeps the hash of hashProjectText over
// its code points, decoded as juce::String decodes them, without keeping the text. The text ends
// at a zero byte, as a string's does.
class TextHashStream final : public juce::OutputStream
{
public:
    // A sequence still open at the end counts as the bits gathered so far. The stored state is
    // left alone, so writing may go on after a call.
    juce::uint64 getHash() const noexcept { return pendingBytes > 0 ? step (hash, partial) : hash; }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const juce::uint8*> (data);
        for (size_t i = 0; i < size; ++i)
            take (bytes[i]);
        position += (juce::int64) size;
        return true;
    }

    bool writeRepeatedByte (juce::uint8 byte, size_t count) override
    {
        for (size_t i = 0; i < count; ++i)
            take (byte);
        position += (juce::int64) count;
        return true;
    }

private:
    // Unsigned arithmetic wraps at 64 bits by definition. "ab" gives 101 * 97 + 98 = 9895, written
    // as "26a7".
    static juce::uint64 step (juce::uint64 h, juce::uint32 codePoint) noexcept { return 101u * h + (juce::uint64) codePoint; }

    // Decoding state lives in the members, so a character split between two write calls still
    // hashes as one code point.
    void take (juce::uint8 byte) noexcept
    {
        if (ended)
            return;
        if (pendingBytes > 0)
        {
            if ((byte & 0xc0u) == 0x80u)
            {
                // Each continuation byte adds six bits: the bytes e2 80 94 go from 0x2 through
                // 0x80 to 0x2014, and only that last value enters the hash.
                partial = (partial << 6) | (byte & 0x3fu);
                if (--pendingBytes == 0)
                    hash = step (hash, partial);
                return;
            }
            // A sequence cut short counts as what it holds so far; the byte starts the next one.
            hash = step (hash, partial);
            pendingBytes = 0;
        }
        if (byte == 0)
        {
            ended = true;
            return;
        }
        if (byte < 0x80u)
        {
            hash = step (hash, byte);
            return;
        }
        // Each set bit below the top one announces a further byte and narrows the mask. For e2,
        // bits 0x40 and 0x20 are set, so extra is 2, the mask 0x1f and the first partial 0x2. The
        // loop stops after three extra bytes.
        juce::uint32 mask = 0x7f, bit = 0x40;
        int extra = 0;
        while ((byte & bit) != 0 && bit > 0x8)
        {
            mask >>= 1;
            ++extra;
            bit >>= 1;
        }
        partial = byte & mask;
        pendingBytes = extra;
        // A stray continuation byte announces nothing and is hashed at once by its low seven bits.
        if (extra == 0)
            hash = step (hash, partial);
    }

    juce::uint64 hash = 0;
    juce::uint32 partial = 0;
    int pendingBytes = 0;
    bool ended = false;
    juce::int64 position = 0;
};

// The attributes of the EDITOR element that only change the view of the work.
const std::array<juce::Identifier, 9>& viewOnlyAttributes()
{
    // An attribute left out of this list counts as work, so changing it changes the fingerprint.
    static const std::array<juce::Identifier, 9> names { "selectedColumn", "selectedRow", "selectedSlot", "slotBank", "expanded",
                                                         "overlay",        "view",        "viewStart",    "viewEnd" };
    return names;
}

const std::array<juce::Identifier, ZorviQuendalAudioProcessor::numCaptureSlots>& routeAttributes()
{
    // Built once, on first use, so later fingerprints need not make the identifiers again.
    static const auto names = [] {
        std::array<juce::Identifier, ZorviQuendalAudioProcessor::numCaptureSlots> made;
        for (size_t s = 0; s < made.size(); ++s)
            made[s] = juce::Identifier ("route_" + juce::String ((int) s));
        return made;
    }();
    return names;
}
} // namespace

juce::String hashProjectText (const juce::String& text)
{
    juce::uint64 h = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = 101u * h + (juce::uint64) p.getAndAdvance();
    return hashDigits (h);
}

// Matches hashProjectText of the element's default XML text, without building that text in memory.
juce::String hashProjectElement (const juce::XmlElement& element)
{
    TextHashStream stream;
    element.writeTo (stream);
    return hashDigits (stream.getHash());
}

juce::String projectFingerprint (const juce::XmlElement& editorState, const ZorviQuendalAudioProcessor& processor,
                                 const std::function<bool (int)>& draftHasPendingEdit)
{
    // The in-place version edits the element it is given, so the caller's state is copied first.
    juce::XmlElement element (editorState);
    const auto processorState = processor.createStateXml();
    return projectFingerprintInPlace (element, *processorState, processor, draftHasPendingEdit);
}

// Leaves `element` altered: attributes and drafts are removed and new attributes set. Results are
// comparable only between calls with the same `withInstrument`, since that flag adds attributes to
// the hashed text.
juce::String projectFingerprintInPlace (juce::XmlElement& element, juce::XmlElement& processorState,
                                        const ZorviQuendalAudioProcessor& processor, const std::function<bool (int)>& draftHasPendingEdit,
                                        bool withInstrument)
{
    static const juce::Identifier draftTag ("DRAFT"), cellAttribute ("cell"), samplesRevision ("samplesRevision"), review ("review"),
        stopped ("stopped"), retake ("retake"), source ("source"), instrumentRevision ("instrumentRevision");

    // What only changes the view of the work.
    for (const auto& name : viewOnlyAttributes())
        element.removeAttribute (name);

    // A draft that only copies its cell's current settings is no change.
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        // Fetched first, because removing the child deletes it.
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (draftTag.toString()) && child->hasAttribute (cellAttribute))
        {
            const int cell = child->getIntAttribute (cellAttribute);
            // Drafts with a cell number out of range stay and count as work. With no callback,
            // those in range are dropped.
            if (cell >= 0 && cell < ZorviQuendalAudioProcessor::matrixCellCount && ! (draftHasPendingEdit && draftHasPendingEdit (cell)))
                element.removeChildElement (child, true);
        }
        child = next;
    }

    // Has to stay in scope until the hash is taken; the return value is computed before this
    // object is destroyed.
    const LentChildren lent (element, { &processorState });
    // These values enter the hash as attributes. Attributes are written in the order they were
    // added, so reordering these calls would change the fingerprint of an unchanged project.
    element.setAttribute (samplesRevision, processor.sampleEditGeneration.load());
    element.setAttribute (review, processor.review.load() ? 1 : 0);
    element.setAttribute (stopped, processor.stopped.load() ? 1 : 0);
    element.setAttribute (retake, processor.retakeNext.load());
    element.setAttribute (source, (int) processor.sourceMode.load());
    if (withInstrument)
    {
        for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
            element.setAttribute (routeAttributes()[(size_t) s], getInstrumentOutputRoute (processor, s));
        element.setAttribute (instrumentRevision, juce::String (getInstrumentChangeCount (processor)));
    }

    return hashProjectElement (element);
}

juce::String makeProjectButtonLabel (const juce::File& projectFile, bool saving, bool unsaved)
{
    auto label = projectFile == juce::File() ? juce::String ("Untitled") : projectFile.getFileNameWithoutExtension();
    // Saving takes precedence over the unsaved mark. An unsaved song.zorvi reads "song *" before
    // the closing arrow.
    if (saving)
        label << juce::String::fromUTF8 (" \xe2\x80\x94 Saving\xe2\x80\xa6");
    else if (unsaved)
        label << " *";
    return label + juce::String::fromUTF8 (" \xe2\x96\xbe");
}
} // namespace zorvi::project
