#include "project/ProjectDocument.h"
#include "project/ProjectArchive.h"

#include <cstring>
#include <stdexcept>

namespace zorvi::project
{
const char* const projectManifestText =
    "{\"format\":\"zorvi\",\"version\":3,\"product\":\"zorvi-quendal\",\"state\":\"project.xml\",\"undo\":false}";

juce::String mediaMemberName (int sampleIndex, bool raw)
{
    return "media/" + juce::String (sampleIndex) + (raw ? "-raw.wav" : ".wav");
}

juce::String sourceMemberName (int sourceIndex, const juce::File& source)
{
    return sourceMemberName (sourceIndex, source.getFileName());
}

juce::String sourceMemberName (int sourceIndex, const juce::String& fileName)
{
    const auto plain = "sources/" + juce::String (sourceIndex);
    const auto dot = fileName.lastIndexOfChar ('.');
    const auto withExtension = plain + (dot >= 0 ? fileName.substring (dot) : juce::String());
    const auto bytes = withExtension.toStdString();
    return isProjectMemberName (bytes.data(), bytes.size()) ? withExtension : plain;
}

juce::File namedSourceFile (const juce::File& stagingFolder, int sourceIndex, const juce::String& memberName,
                            const juce::String& fileName)
{
    if (fileName.isEmpty() || fileName.getNumBytesAsUTF8() > 255 || fileName.containsAnyOf ("/\\")
        || fileName == "." || fileName == ".." || sourceMemberName (sourceIndex, fileName) != memberName)
        return {};
    return stagingFolder.getChildFile ("names").getChildFile (juce::String (sourceIndex)).getChildFile (fileName);
}

juce::File resolveProjectMember (const juce::File& stagingFolder, const juce::String& name, MemberKind kind)
{
    const auto bytes = name.toStdString();
    const auto* prefix = kind == MemberKind::media ? "media/" : "sources/";

    if (! name.startsWith (prefix) || ! isProjectMemberName (bytes.data(), bytes.size()))
        throw std::runtime_error ("Missing project media");

    // The name is one of the project's own, so the path stays inside the staging folder.
    const auto file = stagingFolder.getChildFile (name);
    if (! file.existsAsFile())
        throw std::runtime_error ("Missing project media");
    return file;
}

//==============================================================================
namespace
{
// Skips to just past `terminator`; false when the text ends first.
bool skipPast (juce::String::CharPointerType& p, const char* terminator)
{
    const auto found = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (found < 0)
        return false;
    p += found + (int) std::strlen (terminator);
    return true;
}

bool startsWith (juce::String::CharPointerType p, const char* text)
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (text), (int) std::strlen (text)) == 0;
}

// One linear pass over the markup: comments, CDATA and processing instructions are skipped, any
// other "<!" refuses (document types, entities), start tags (with quoted attribute values that may
// hold ">") raise the depth, end tags lower it.
bool isAcceptableMarkup (const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, "<!--"))
        {
            if (! skipPast (p, "-->"))
                return false;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            if (! skipPast (p, "]]>"))
                return false;
        }
        else if (startsWith (p, "<!"))
        {
            return false;
        }
        else if (startsWith (p, "<?"))
        {
            if (! skipPast (p, "?>"))
                return false;
        }
        else if (startsWith (p, "</"))
        {
            if (! skipPast (p, ">"))
                return false;
            --depth;
        }
        else
        {
            ++p;
            juce::juce_wchar quote = 0, previous = 0;
            for (;; ++p)
            {
                const auto c = *p;
                if (c == 0)
                    return false;
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
                previous = c;
            }
            ++p;
            if (previous != '/' && ++depth > maxXmlNestingDepth)
                return false;
        }
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text)
{
    if (! isAcceptableMarkup (text))
        return nullptr;

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    if (in.readIntoMemoryBlock (bytes, maxBytes + 1) > (size_t) maxBytes)
        return nullptr;

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = (int) bytes.getSize();
    if (! juce::CharPointer_UTF8::isValidString (data, size))
        return nullptr;

    return parseCheckedXml (juce::String::fromUTF8 (data, size));
}
} // namespace zorvi::project
