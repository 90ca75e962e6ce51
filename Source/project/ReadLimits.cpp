#include "project/ReadLimits.h"

#include <memory>

namespace zorvi::project
{
juce::String limitNameLength (const juce::String& text)
{
    // substring counts no further than its end, so a long text costs no more than a short one.
    return text.substring (0, maxNameLength);
}

bool fitsPathLength (const juce::String& path)
{
    return path.getNumBytesAsUTF8() <= (size_t) maxPathBytes;
}

void cutToShape (juce::XmlElement& element, const std::vector<ElementShape>& shapes)
{
    // The kept children are cut down first and copied (a copy is bounded by its shape); then every
    // child goes at once and the copies come back. Taking children out one by one would walk the
    // list each time.
    std::vector<int> taken (shapes.size(), 0);
    std::vector<std::unique_ptr<juce::XmlElement>> kept;
    for (auto* child : element.getChildIterator())
    {
        for (size_t s = 0; s < shapes.size(); ++s)
        {
            if (! child->getTagName().equalsIgnoreCase (shapes[s].tag))
                continue;
            if (taken[s] < shapes[s].most)
            {
                ++taken[s];
                cutToShape (*child, shapes[s].children);
                kept.push_back (std::make_unique<juce::XmlElement> (*child));
            }
            break;
        }
    }

    element.deleteAllChildElements();
    for (auto& child : kept)
        element.addChildElement (child.release());
}
} // namespace zorvi::project
