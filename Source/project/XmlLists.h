#pragma once

#include <JuceHeader.h>

#include <array>
#include <functional>
#include <initializer_list>

// One pass over the lists of the framework's XML element. juce::XmlElement keeps its attributes and
// its children in singly linked lists, and offers only calls that walk a list from its start each
// time: getAttributeName (i) and getChildElement (i) walk to the i-th item, setAttribute looks
// through every attribute for one of the same name before it appends, and addChildElement and
// createNewChildElement walk to the last child. A loop of them over n items takes n * n / 2 steps
// (an element of 30,000 attributes read with getAttributeName (i), or 50,000 hits appended one by
// one, took seconds to a minute). These walk each list once. Pure functions of their arguments; any
// thread that owns the element.
namespace zorvi::project
{
/** Calls visit (name, value) for every attribute of the element, in order. */
void forEachAttribute (const juce::XmlElement& element, const std::function<void (const juce::Identifier&, const juce::String&)>& visit);

/** Appends attributes to an element after its last one, which it finds once. The caller knows that
    no attribute of the element has the name appended (setAttribute would look for one). Lives no
    longer than the element, and nothing else changes the element's attributes meanwhile. */
class AttributeAppender
{
public:
    explicit AttributeAppender (juce::XmlElement& element);
    void append (const juce::Identifier& name, const juce::String& value);

private:
    void* endOfList;
};

/** Appends children to an element after its last child, which it finds once. Lives no longer than
    the element, and nothing else adds or removes the element's children meanwhile. */
class ChildAppender
{
public:
    explicit ChildAppender (juce::XmlElement& parent);

    /** Takes the element, which is nobody's child, and returns it. */
    juce::XmlElement* append (juce::XmlElement* child);
    /** A new empty element of the tag, appended. */
    juce::XmlElement* createNew (juce::StringRef tag);

private:
    juce::LinkedListPointer<juce::XmlElement>* endOfList;
};

/** Lends elements owned elsewhere to a parent as its last children while it lives, so that the
    parent's text can be written or compared without copying them, and takes them back (not
    deleted) when it goes. At most two; null ones are skipped. Nothing else adds or removes the
    parent's children meanwhile. */
class LentChildren
{
public:
    LentChildren (juce::XmlElement& parent, std::initializer_list<juce::XmlElement*> children);
    ~LentChildren();

    LentChildren (const LentChildren&) = delete;
    LentChildren& operator= (const LentChildren&) = delete;

private:
    juce::XmlElement& parent;
    std::array<juce::XmlElement*, 2> lent {};
};
} // namespace zorvi::project
