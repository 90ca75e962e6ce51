#include "project/Fields.h"
#include "project/ProjectFailure.h"
#include "project/XmlLists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

namespace zorvi::project
{
namespace
{
[[noreturn]] void failNumber()
{
    failProject (ProjectFailureKind::documentCheck, "Invalid project number");
}

// The blanks the C library skips before a number.
bool isCBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

long long readInteger64 (const juce::String& text)
{
    const auto* p = text.toRawUTF8();

    while (isCBlank (*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    // The magnitude is gathered unsigned; the negative limit is one larger than the positive one.
    const std::uint64_t limit = negative ? (std::uint64_t) std::numeric_limits<long long>::max() + 1u
                                         : (std::uint64_t) std::numeric_limits<long long>::max();
    std::uint64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (std::uint64_t) (*p - '0');
        if (magnitude > (limit - digit) / 10)
            failNumber();
        magnitude = magnitude * 10 + digit;
    }

    if (! negative)
        return (long long) magnitude;

    return magnitude == 0 ? 0 : -(long long) (magnitude - 1) - 1;
}

double readDouble (const juce::String& text)
{
    auto pointer = text.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (pointer);
    if (! std::isfinite (value))
        failNumber();
    return value;
}

//==============================================================================
Fields::Fields (juce::XmlElement& e, bool isReadingDirection)
    : element (e), reading (isReadingDirection)
{
    if (! reading)
        return;

    // One pass over the list: reading the i-th attribute walks the list from its start each time.
    forEachAttribute (element, [this] (const juce::Identifier& name, const juce::String& value) {
        values.emplace (name.toString().toStdString(), value);
    });
}

juce::String Fields::valueFor (const juce::String& name) const
{
    if (auto found = values.find (name.toStdString()); found != values.end())
        return found->second;
    return {};
}

void Fields::field (const juce::String& name, long long& value)
{
    if (reading)
        value = readInteger64 (valueFor (name));
    else
        element.setAttribute (name, juce::String ((juce::int64) value));
}

void Fields::field (const juce::String& name, int& value)
{
    if (! reading)
    {
        element.setAttribute (name, juce::String (value));
        return;
    }

    const auto wide = readInteger64 (valueFor (name));
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        failNumber();
    value = (int) wide;
}

void Fields::field (const juce::String& name, bool& value)
{
    if (reading)
        value = readInteger64 (valueFor (name)) != 0;
    else
        element.setAttribute (name, value ? "1" : "0");
}

void Fields::field (const juce::String& name, double& value)
{
    if (reading)
        value = readDouble (valueFor (name));
    else
        element.setAttribute (name, value); // the framework's shortest round-trip form
}

void Fields::field (const juce::String& name, float& value)
{
    if (! reading)
    {
        element.setAttribute (name, (double) value);
        return;
    }

    // A finite double may still overflow a float; that is refused like infinity. The narrowing is
    // done by hand above the float range, where a plain conversion is undefined: values that round
    // to the largest float become it, the rest would round to infinity.
    const auto wide = readDouble (valueFor (name));
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    constexpr auto halfStepAboveLargest = 0x1p103;

    if (std::abs (wide) <= largest)
        value = (float) wide;
    else if (std::abs (wide) < largest + halfStepAboveLargest)
        value = std::copysign (std::numeric_limits<float>::max(), (float) (wide < 0 ? -1 : 1));
    else
        failNumber();
}

void Fields::field (const juce::String& name, juce::String& value)
{
    if (reading)
        value = valueFor (name);
    else
        element.setAttribute (name, value);
}

namespace
{
enum class DeclaredCount
{
    missing,                                 // no decimal digits after the blanks
    tooLarge,                                // above the limit
    read
};

// The byte count at the start of base64 block text, after the C library's blanks; `p` is left on
// the first character after the digits. Refused as soon as the count passes the limit, so it
// never wraps however many digits follow.
DeclaredCount readDeclaredCount (const char*& p, std::uint64_t limit, std::uint64_t& count)
{
    while (isCBlank (*p))
        ++p;
    count = 0;
    const auto* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (std::uint64_t) (*p - '0');
        if (count > limit / 10 || count * 10 + digit > limit)
            return DeclaredCount::tooLarge;
        count = count * 10 + digit;
    }
    return p == digits ? DeclaredCount::missing : DeclaredCount::read;
}
} // namespace

bool declaresMoreThan (const juce::String& text, size_t maximumBytes)
{
    const auto* p = text.toRawUTF8();
    std::uint64_t count = 0;
    return readDeclaredCount (p, (std::uint64_t) maximumBytes, count) == DeclaredCount::tooLarge;
}

bool readBase64Block (const juce::String& text, size_t maximumBytes, juce::MemoryBlock& block)
{
    block.reset();
    const auto* p = text.toRawUTF8();

    // The framework reads the count as an int: no larger count is taken, whatever the caller allows.
    const auto limit = (std::uint64_t) std::min<size_t> (maximumBytes, (size_t) std::numeric_limits<int>::max());
    std::uint64_t declared = 0;
    if (readDeclaredCount (p, limit, declared) != DeclaredCount::read || *p != '.')
        return false;

    // Every 4 characters after the full stop hold at most 3 bytes. A text in memory is far shorter
    // than 2^62 characters, so the product cannot wrap.
    const auto payloadCharacters = (std::uint64_t) std::strlen (p + 1);
    if (declared > payloadCharacters * 3 / 4)
        return false;

    try
    {
        if (block.fromBase64Encoding (text))
            return true;
    }
    catch (const std::bad_alloc&)
    {
    }
    block.reset();
    return false;
}
} // namespace zorvi::project
