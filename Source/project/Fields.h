#pragma once

#include <JuceHeader.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace zorvi::project
{
/** The two-way binder between a record's members and the attributes of one XML element.

    A record's field-list function creates one binder over its element and calls `field` once per
    member, in a fixed order; writing, each call stores the member as an attribute, reading, the
    very same calls load the attributes back. The binder supplies no defaults and clamps nothing:
    a missing attribute reads as empty text (0, false, 0.0 or ""), and limits are the field-list
    function's business.

    Reading refuses text it cannot represent with std::runtime_error "Invalid project number":
    an integer beyond its type's range (rather than wrapping it), and a float or double that is
    infinite or not a number, a float being tested after narrowing. Other malformed text reads as
    its leading number, or as zero.

    Threading and lifetime: created, used and destroyed by one thread (the job thread of a project
    save or open, or the message thread); the element is not owned and must outlive the binder. */
class Fields
{
public:
    /** When reading, takes every attribute of `element` into a table once (the first of repeated
        names wins), so later attributes of the element are not seen. The element is not changed. */
    Fields (juce::XmlElement& element, bool reading);

    Fields (const Fields&) = delete;
    Fields& operator= (const Fields&) = delete;

    bool isReading() const noexcept { return reading; }

    void field (const juce::String& name, int& value);
    void field (const juce::String& name, long long& value);
    void field (const juce::String& name, bool& value);
    void field (const juce::String& name, float& value);
    void field (const juce::String& name, double& value);
    void field (const juce::String& name, juce::String& value);

    /** One attribute per element, named `name`, an underscore and the index (route_0, route_1 ...);
        nested arrays repeat the rule (wave_0_511). */
    template <typename Element, std::size_t size>
    void field (const juce::String& name, std::array<Element, size>& values)
    {
        for (std::size_t i = 0; i < size; ++i)
            field (name + "_" + juce::String ((juce::uint64) i), values[i]);
    }

    /** An enum passes through an int temporary, stored back without a range test only when
        reading: its consumers limit it. */
    template <typename Enum, std::enable_if_t<std::is_enum_v<Enum>, int> = 0>
    void field (const juce::String& name, Enum& value)
    {
        auto number = static_cast<int> (value);
        field (name, number);
        if (reading)
            value = static_cast<Enum> (number);
    }

    /** The attribute text read by the constructor, or "" when the element had no such attribute. */
    juce::String valueFor (const juce::String& name) const;

private:
    juce::XmlElement& element;
    const bool reading;
    std::unordered_map<std::string, juce::String> values;
};

/** One attribute through the binder; a value it refuses leaves `value` as it was, so one bad
    attribute of a hand-edited file does not cost the rest of the read. */
template <typename Value>
void fieldOrKeep (Fields& fields, const juce::String& name, Value& value)
{
    auto copy = value;
    try
    {
        fields.field (name, copy);
        value = copy;
    }
    catch (const std::runtime_error&)
    {
    }
}

/** The read rules of the binder, exposed for the readers that take single attributes themselves.
    readInteger64: leading blanks, an optional sign and decimal digits up to the first other
    character (no digits gives 0); a number beyond 64 bits throws "Invalid project number". */
long long readInteger64 (const juce::String& text);

/** readDouble: the framework's decimal reader (no number gives 0.0); infinity and not-a-number
    throw "Invalid project number". */
double readDouble (const juce::String& text);

/** Reads byte data written by juce::MemoryBlock::toBase64Encoding (the byte count in decimal, a
    full stop, the framework's 6-bit alphabet). The framework's own reader allocates whatever
    count the text declares before it looks at the rest, so a hostile "4096000000." or "-1." would
    end in an allocation failure: the count is checked first, without arithmetic that can wrap. It
    must be decimal digits (blanks before them allowed), at most maximumBytes, at most the largest
    int (the framework reads it as one) and no more than the text after the full stop can encode.
    Otherwise false, with `block` emptied; nothing large is allocated. An allocation that fails
    within those limits also gives false: nothing is thrown. */
bool readBase64Block (const juce::String& text, size_t maximumBytes, juce::MemoryBlock& block);

/** Whether such text begins (after blanks) with a byte count above maximumBytes, of any number of
    digits. Text without a count declares nothing. */
bool declaresMoreThan (const juce::String& text, size_t maximumBytes);
} // namespace zorvi::project
