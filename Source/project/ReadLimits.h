#pragma once

#include <JuceHeader.h>

#include <functional>
#include <vector>

// How much of a document from outside the program takes (a project, a preset, a plug-in state, the
// recent-projects list, a naming layout): no collection longer than the model holds and no name
// longer than the program lets a user enter, so that no such document makes the thread that reads
// it, or the window that shows it, work longer than the model's own size allows. Whatever the
// program writes stays within these limits, so its own documents read back unchanged.
// cutToShape changes the element it is given; the others are pure functions. Any thread.
namespace zorvi::project
{
/** The longest name or text kept: 128 characters, the length of a legal file name. The names a user
    types here (a slot, a preset, a batch's instrument, the naming template) end up in file names,
    which are cut to that length. */
constexpr int maxNameLength = 128;

/** The text cut to its first maxNameLength characters. */
juce::String limitNameLength (const juce::String& text);

/** A name told apart from the names in use: `name` with "_" and `number` appended, cut so that the
    whole stays within maxNameLength. Cutting can make that another name in use (a name ending in
    "_2" already, cut at the same place), so the result is checked again: "_<number>_2",
    "_<number>_3" and so on follow until `isTaken` (which compares as its caller compares names,
    ignoring letter case say) answers false. The candidates all differ from each other, so among
    n + 1 of them one is free of n names in use. */
juce::String makeNameUnique (const juce::String& name, int number, const std::function<bool (const juce::String&)>& isTaken);

/** The deepest nesting read in a settings file. The framework's PropertiesFile (which wrote every
    settings file of earlier versions) stores a value as an element whenever its own parser reads
    the value as XML, and that parser closes every element still open at a "</" that ends the text.
    The deepest value the program stores is the naming template, a user's text of up to
    maxNameLength characters that may hold '<': "<a>" 42 times and "</" is 128 characters and an
    element 42 levels deep, below the file's PROPERTIES and VALUE. The framework's code that recurses
    once per level on such a tree takes that depth with room to spare. */
constexpr int maxSettingsFileDepth = 2 + (maxNameLength - 2) / 3;

/** The longest device name kept. Device names come from the system, not from the user: ALSA's
    descriptions join a card's and a device's names and notes (up to about 200 characters), so the
    name limit would cut real ones. */
constexpr int maxDeviceNameLength = 1024;

/** The longest path kept, in UTF-8 bytes: PATH_MAX (4,096 bytes with the terminating zero byte).
    A longer one names no file a project can be opened from or saved to, and a cut one names
    another, so such a path is not kept at all. */
constexpr int maxPathBytes = 4095;

/** Whether `path` is no longer than maxPathBytes. */
bool fitsPathLength (const juce::String& path);

/** The output channels an AUDIO_SETUP element may ask for: 0 to 1023. A larger index is skipped
    like a negative one rather than making the channel set as large as the number written. */
constexpr int maxOutputChannels = 1024;

/** The largest plug-in state block read (the framework's binary XML form: header, text and its
    terminating zero); a larger one is refused before anything of it is parsed. The largest the
    program writes is under 128 KiB (ten slot names of maxNameLength characters that the writer
    escapes widest, a key map that sets all 128 keys): 1 MiB leaves eight times that, and bounds
    what a hostile block costs the message thread a host restores it on. */
constexpr int maxPlugInStateBytes = 1024 * 1024;

/** The longest number kept where a number is read from text: twice the longest the program writes
    (a selection of the 128 keys in hexadecimal). */
constexpr int maxNumberLength = 64;

/** The longest plug-in identifier kept: what the framework makes of a plug-in's format and name
    (each no longer than a name) and two numbers in hexadecimal. */
constexpr int maxPlugInIdentifierLength = 3 * maxNameLength;

/** The longest naming layout kept (the naming editor's chips of a template): a template of
    maxNameLength characters has at most that many chips, and one chip of one character, escaped,
    takes under 40 characters of the layout. */
constexpr int maxNamingLayoutLength = 64 * maxNameLength;

/** What a reader takes of one attribute: its name (letter case counts, as the readers look
    attributes up) and how much of its value. */
struct AttributeShape
{
    enum class Longer
    {
        /** A longer value is cut to the limit: a name, which its reader cuts alike, or a number,
            which the program never writes as long. */
        cut,
        /** A value of use only whole (a layout, a block of data): a longer one is not kept at all,
            as its reader would refuse it. */
        dropped,
        /** A path: one of more UTF-8 bytes than the limit is not kept at all, as a cut one would
            name another file. */
        droppedPath
    };

    juce::String name;
    int maximumLength;
    Longer longer = Longer::cut;
};

/** A name's attribute (cut to maxNameLength), a number's (cut to maxNumberLength), a path's (not
    kept beyond maxPathBytes). */
AttributeShape nameAttribute (const juce::String& name);
AttributeShape numberAttribute (const juce::String& name);
AttributeShape pathAttribute (const juce::String& name);

/** The attributes `write` gives an element, each as a number's: what a reader of what a field list
    writes (each value a number) takes. */
std::vector<AttributeShape> numbersWrittenBy (const std::function<void (juce::XmlElement&)>& write);

/** What a reader takes of an element: its attributes, each within its own limit, and of its
    children those whose tags have a shape (letter case ignored, as every reader finds them), at
    most `most` of each in document order, each within its own shape. `most` and `tag` are the
    parent's business: the element a cut starts at is taken whatever its tag. */
struct ElementShape
{
    /** The tag; null for an element of any tag (a text is none). */
    const char* tag;
    int most;
    std::vector<ElementShape> children;
    std::vector<AttributeShape> attributes;

    /** For a reader that takes, of its children of this shape, the last with each value of an
        attribute (a later one of the same key wins): with `keyAttribute`, only the last one of each
        key from 0 to keys - 1 is kept (its value read as juce::String::getIntValue reads it, within
        the attribute's own shape, which must name it), in document order; one without the
        attribute or with another value is not. `most` then counts for nothing. */
    const char* keyAttribute = nullptr;
    int keys = 0;

    /** For a reader of the element's text as getAllSubText gives it (its own and that of
        everything inside it, one text after another): the first this many characters of it are
        kept, as one text (nothing when there is none); 0 keeps none. Such a shape keeps no
        children. */
    int mostTextCharacters = 0;
};

/** Cuts the element's tree down, in place, to `shape`: of its attributes it keeps, in order, those
    the shape names, each within its limit; of its children it keeps, in document order, those that
    have a shape, at most `most` of each (or the last of each key), each cut down to its own shape;
    all others go, and text too unless the shape keeps some. Linear in the element's attributes
    and children; the work to copy the kept ones is bounded by the shape. */
void cutToShape (juce::XmlElement& element, const ElementShape& shape);

/** The key of an element of a keyed shape (its value of the key attribute, read as
    juce::String::getIntValue reads it), or -1 when it has none of the shape's keys. */
int keyOf (const juce::XmlElement& element, const ElementShape& shape);
} // namespace zorvi::project
