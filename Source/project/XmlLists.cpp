#include "project/XmlLists.h"

namespace
{
// The element's two lists are private members of the framework's class. An explicit instantiation
// may name a private member (access is not checked there), and this one hands the file a pointer to
// each of them.
template <auto member, typename Tag>
struct ExposedMember
{
    friend constexpr auto memberPointer (Tag) noexcept { return member; }
};

struct AttributeList
{
    friend constexpr auto memberPointer (AttributeList) noexcept;
};

struct ChildList
{
    friend constexpr auto memberPointer (ChildList) noexcept;
};

template struct ExposedMember<&juce::XmlElement::attributes, AttributeList>;
template struct ExposedMember<&juce::XmlElement::firstChildElement, ChildList>;

auto& attributesOf (juce::XmlElement& element) noexcept { return element.*memberPointer (AttributeList {}); }
const auto& attributesOf (const juce::XmlElement& element) noexcept { return element.*memberPointer (AttributeList {}); }
using AttributeLink = std::remove_reference_t<decltype (attributesOf (std::declval<juce::XmlElement&>()))>;
using AttributeNode = std::remove_pointer_t<decltype (std::declval<AttributeLink&>().get())>;
} // namespace

namespace zorvi::project
{
void forEachAttribute (const juce::XmlElement& element, const std::function<void (const juce::Identifier&, const juce::String&)>& visit)
{
    for (const auto* attribute = attributesOf (element).get(); attribute != nullptr; attribute = attribute->nextListItem.get())
        visit (attribute->name, attribute->value);
}

AttributeAppender::AttributeAppender (juce::XmlElement& element)
    : endOfList (&attributesOf (element).getLast())
{
}

void AttributeAppender::append (const juce::Identifier& name, const juce::String& value)
{
    auto* node = new AttributeNode (name, value);
    *static_cast<AttributeLink*> (endOfList) = node;
    endOfList = &node->nextListItem;
}

ChildAppender::ChildAppender (juce::XmlElement& parent)
    : endOfList (&(parent.*memberPointer (ChildList {})).getLast())
{
}

juce::XmlElement* ChildAppender::append (juce::XmlElement* child)
{
    // The new end is one step on: the new child has no sibling after it.
    *endOfList = child;
    endOfList = &endOfList->getLast();
    return child;
}

juce::XmlElement* ChildAppender::createNew (juce::StringRef tag)
{
    return append (new juce::XmlElement (tag));
}

LentChildren::LentChildren (juce::XmlElement& parentElement, std::initializer_list<juce::XmlElement*> children)
    : parent (parentElement)
{
    jassert (children.size() <= lent.size());
    ChildAppender appender (parent);
    size_t count = 0;
    for (auto* child : children)
        if (child != nullptr && count < lent.size())
            lent[count++] = appender.append (child);
}

LentChildren::~LentChildren()
{
    for (auto* child : lent)
        if (child != nullptr)
            parent.removeChildElement (child, false);
}
} // namespace zorvi::project
