#pragma once

#include <JuceHeader.h>

#include <ostream>

// How a failed assertion shows JUCE's strings: as quoted text with its line breaks, tabs, quotes and
// other control characters escaped, and a string array as the list of its texts, so that a failure
// says which texts were there (an alert list compared with the one expected, say) where it would
// otherwise print the array's bytes. Found by the test framework through the argument's namespace.
// Every file of a test program that compares these types includes this header, so that the program
// has one way of printing them.
namespace juce
{
inline void PrintTo (const String& text, std::ostream* stream)
{
    auto& out = *stream;
    out << '"';
    for (auto c = text.getCharPointer(); ! c.isEmpty();)
    {
        const auto character = c.getAndAdvance();
        switch (character)
        {
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            default:
                if (character < 0x20 || character == 0x7f)
                    out << "\\x" << String::toHexString ((int) character).paddedLeft ('0', 2);
                else
                    out << String::charToString (character);
        }
    }
    out << '"';
}

inline void PrintTo (const StringArray& texts, std::ostream* stream)
{
    auto& out = *stream;
    out << texts.size() << (texts.size() == 1 ? " text {" : " texts {");
    for (int i = 0; i < texts.size(); ++i)
    {
        out << (i == 0 ? " " : ", ");
        PrintTo (texts[i], stream);
    }
    out << (texts.isEmpty() ? "}" : " }");
}
} // namespace juce
