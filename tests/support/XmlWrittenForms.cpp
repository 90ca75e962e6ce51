/*
 * Checks that an XML tree survives being written and read back, using a table that pairs each
 * writer with the reader for its bytes. The tree is first passed through the default layout, and
 * that result, not the caller's tree, is what the forms in the table are compared with. One loop
 * then runs the table and stops at the first failure, returning the name of the form that failed.
 */
#include "support/XmlWrittenForms.h"

#include "project/BinaryXml.h"
#include "project/CheckedXml.h"

#include <functional>
#include <memory>

namespace zorvi::test
{
namespace
{
namespace zp = zorvi::project;

struct WrittenForm
{
    // Serves both as the failure result handed to the caller and as the key by which the loop
    // finds the one-line layout, so a rename must be made in both places.
    const char* name;
    std::function<juce::MemoryBlock (const juce::XmlElement&)> write;
    std::function<std::unique_ptr<juce::XmlElement> (const juce::MemoryBlock&, int)> read;
};

juce::MemoryBlock textOf (const juce::XmlElement& tree, const juce::XmlElement::TextFormat& format)
{
    const auto text = tree.toString (format);
    // The block copies the bytes, so it outlives the local string; the size leaves out the
    // terminating null.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::unique_ptr<juce::XmlElement> readText (const juce::MemoryBlock& text, int depthLimit)
{
    return zp::parseCheckedXml (text.getData(), text.getSize(), depthLimit);
}

const std::vector<WrittenForm>& writtenForms()
{
    static const std::vector<WrittenForm> forms {
        { "the default layout", [] (const juce::XmlElement& tree) { return textOf (tree, {}); }, readText },
        { "the default layout without its header",
          [] (const juce::XmlElement& tree) { return textOf (tree, juce::XmlElement::TextFormat().withoutHeader()); }, readText },
        { "the one-line layout",
          [] (const juce::XmlElement& tree) { return textOf (tree, juce::XmlElement::TextFormat().singleLine().withoutHeader()); },
          readText },
        { "the binary form",
          [] (const juce::XmlElement& tree) {
              juce::MemoryBlock block;
              zp::writeBinaryXml (tree, block);
              return block;
          },
          [] (const juce::MemoryBlock& block, int depthLimit) {
              // Only the depth is set here; the other limits keep their defaults.
              zp::XmlReadLimits limits;
              limits.maximumDepth = depthLimit;
              return zp::readBinaryXml (block.getData(), block.getSize(), limits);
          } },
    };
    return forms;
}
} // namespace

const char* firstWrittenFormNotReadBack (const juce::XmlElement& tree, int depthLimit)
{
    const auto reference = readText (textOf (tree, {}), depthLimit);
    if (reference == nullptr)
        return "the default layout is refused";

    for (const auto& form : writtenForms())
    {
        // The settings file writes a stored element on one line only where that writer can.
        if (juce::String (form.name) == "the one-line layout" && ! zp::canBeWrittenOnOneLine (tree))
            continue;
        const auto written = form.write (tree);
        const auto read = form.read (written, depthLimit);
        if (read == nullptr)
            return form.name;
        // With false, attributes must also come back in the same order.
        if (! read->isEquivalentTo (reference.get(), false))
            return form.name;
        // The second round starts from what was read, not from the caller's tree, whose first
        // writing may hold content that reading drops; so the bytes are compared with this
        // rewrite, not with the first one.
        const auto again = form.write (*read);
        const auto readAgain = form.read (again, depthLimit);
        if (readAgain == nullptr || form.write (*readAgain) != again)
            return form.name;
    }
    return nullptr;
}
} // namespace zorvi::test
