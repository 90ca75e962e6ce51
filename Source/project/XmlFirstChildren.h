#pragma once

#include "project/CheckedXml.h"

#include <limits>
#include <optional>
#include <string>

// The program's lists kept as XML files (the user presets, the recent projects) hold no more entries
// than the program keeps of them. A file of more (a hand-made one, another version's) is read only
// as far as the entries kept: what lies beyond the root's first children is neither parsed nor held,
// so reading it costs what the kept entries cost, however large the file is (within its size limit).
namespace zorvi::project
{
/** Where a text's root gets its (mostChildren + 1)-th element child: the offset of that child's "<"
    and the root's name. Nothing when the root has no more children than that, or when the text is
    not plain enough to tell (a document type, a tag cut short, a name the checked reader would
    refuse): the text is then read whole, and the checked reader decides. One pass, stopping at the
    child found. Pure; any thread. */
struct RootChildCut
{
    size_t offset = 0;
    std::string rootName;
};
std::optional<RootChildCut> findRootChildCut (const char* text, size_t numBytes, int mostChildren);

/** Reads one of the program's own XML files as readCheckedXmlFile does (a regular file of at most
    maxBytes, within maxXmlNestingDepth), but no further than the root's first `mostChildren` element
    children; `cut` says whether there were more (the tree then holds the first ones only). With
    `mostKeptBytes`, the text up to the cut is at most that long: only that much of the file is read,
    and a file whose kept children run past it is refused (overLimits), as one larger than maxBytes.
    `limits` are the reader's (the depth is maxXmlNestingDepth whatever they say); with bounds per
    root child, `rootChildrenLeftOut` gets how many of the kept children were left out for them. */
std::unique_ptr<juce::XmlElement> readCheckedXmlFileFirstChildren (const juce::File& file, juce::int64 maxBytes, int mostChildren, bool& cut,
                                                                   XmlRefusal* refusal = nullptr,
                                                                   juce::int64 mostKeptBytes = std::numeric_limits<juce::int64>::max(),
                                                                   const XmlReadLimits& limits = {}, size_t* rootChildrenLeftOut = nullptr);
} // namespace zorvi::project
