#include "project/ReadLimits.h"
#include "project/XmlLists.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace zorvi::project
{
juce::String limitNameLength (const juce::String& text)
{
    // substring counts no further than its end, so a long text costs no more than a short one.
    return text.substring (0, maxNameLength);
}

juce::String makeNameUnique (const juce::String& name, int number, const std::function<bool (const juce::String&)>& isTaken)
{
    // Each candidate ends in its own "_<number>" or "_<number>_<k>", which no other candidate's end
    // equals whatever was cut before it.
    for (int again = 1;; ++again)
    {
        const auto suffix = "_" + juce::String (number) + (again == 1 ? juce::String() : "_" + juce::String (again));
        auto candidate = name.substring (0, maxNameLength - suffix.length()) + suffix;
        if (! isTaken (candidate))
            return candidate;
    }
}

bool fitsPathLength (const juce::String& path)
{
    return path.getNumBytesAsUTF8() <= (size_t) maxPathBytes;
}

AttributeShape nameAttribute (const juce::String& name) { return { name, maxNameLength, AttributeShape::Longer::cut }; }
AttributeShape numberAttribute (const juce::String& name) { return { name, maxNumberLength, AttributeShape::Longer::cut }; }
AttributeShape pathAttribute (const juce::String& name) { return { name, maxPathBytes, AttributeShape::Longer::droppedPath }; }

std::vector<AttributeShape> numbersWrittenBy (const std::function<void (juce::XmlElement&)>& write)
{
    juce::XmlElement written ("X");
    write (written);
    std::vector<AttributeShape> attributes;
    forEachAttribute (written, [&attributes] (const juce::Identifier& name, const juce::String&) {
        attributes.push_back (numberAttribute (name.toString()));
    });
    return attributes;
}

namespace
{
/** The element's attributes that the shapes name, each within its limit, in one pass over them;
    the others go. */
void cutAttributes (juce::XmlElement& element, const std::vector<AttributeShape>& shapes)
{
    std::unordered_map<std::string, const AttributeShape*> byName;
    for (const auto& shape : shapes)
        byName.emplace (shape.name.toStdString(), &shape);

    std::vector<std::pair<juce::Identifier, juce::String>> kept;
    forEachAttribute (element, [&] (const juce::Identifier& name, const juce::String& value) {
        const auto found = byName.find (name.toString().toStdString());
        if (found == byName.end())
            return;
        const auto& shape = *found->second;
        switch (shape.longer)
        {
            case AttributeShape::Longer::cut:
                // substring counts no further than the limit, so a long value costs no more than
                // the kept part.
                kept.emplace_back (name, value.substring (0, shape.maximumLength));
                break;
            case AttributeShape::Longer::dropped:
                if (value.length() <= shape.maximumLength)
                    kept.emplace_back (name, value);
                break;
            case AttributeShape::Longer::droppedPath:
                if (value.getNumBytesAsUTF8() <= (size_t) shape.maximumLength)
                    kept.emplace_back (name, value);
                break;
        }
    });

    element.removeAllAttributes();
    AttributeAppender appender (element);
    for (const auto& [name, value] : kept)
        appender.append (name, value);
}

/** Whether the element has the shape's tag (any but a text's for a shape of none), letter case
    ignored. */
bool hasTagOf (const juce::XmlElement& element, const ElementShape& shape)
{
    return ! element.isTextElement() && (shape.tag == nullptr || element.getTagName().equalsIgnoreCase (shape.tag));
}
} // namespace

void cutToShape (juce::XmlElement& element, const ElementShape& shape)
{
    cutAttributes (element, shape.attributes);

    if (shape.mostTextCharacters > 0)
    {
        // substring counts no further than the limit; the text is gathered whole, as its reader
        // gathers it.
        const auto text = element.getAllSubText().substring (0, shape.mostTextCharacters);
        element.deleteAllChildElements();
        if (text.isNotEmpty())
            element.addTextElement (text);
        return;
    }

    // The kept children are cut down first and copied (a copy is bounded by its shape); then every
    // child goes at once and the copies come back, appended after one another. Taking children out
    // one by one, or appending each after a walk to the end, would walk the list each time.
    const auto& shapes = shape.children;
    std::vector<int> taken (shapes.size(), 0);
    // Of a keyed shape, the last child of each key so far.
    std::vector<std::vector<const juce::XmlElement*>> lastOfKey (shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s)
        lastOfKey[s].assign ((size_t) juce::jmax (0, shapes[s].keys), nullptr);
    struct Candidate
    {
        juce::XmlElement* child;
        size_t shape;
        int key;
    };
    std::vector<Candidate> candidates;
    for (auto* child : element.getChildIterator())
    {
        for (size_t s = 0; s < shapes.size(); ++s)
        {
            if (! hasTagOf (*child, shapes[s]))
                continue;
            if (shapes[s].keyAttribute != nullptr)
            {
                cutToShape (*child, shapes[s]);
                if (const auto key = keyOf (*child, shapes[s]); key >= 0)
                {
                    lastOfKey[s][(size_t) key] = child;
                    candidates.push_back ({ child, s, key });
                }
            }
            else if (taken[s] < shapes[s].most)
            {
                ++taken[s];
                cutToShape (*child, shapes[s]);
                candidates.push_back ({ child, s, -1 });
            }
            break;
        }
    }

    std::vector<std::unique_ptr<juce::XmlElement>> kept;
    for (const auto& candidate : candidates)
        if (candidate.key < 0 || lastOfKey[candidate.shape][(size_t) candidate.key] == candidate.child)
            kept.push_back (std::make_unique<juce::XmlElement> (*candidate.child));

    element.deleteAllChildElements();
    ChildAppender children (element);
    for (auto& child : kept)
        children.append (child.release());
}

int keyOf (const juce::XmlElement& element, const ElementShape& shape)
{
    if (shape.keyAttribute == nullptr || ! element.hasAttribute (shape.keyAttribute))
        return -1;
    const auto key = element.getStringAttribute (shape.keyAttribute).getIntValue();
    return key >= 0 && key < shape.keys ? key : -1;
}
} // namespace zorvi::project
