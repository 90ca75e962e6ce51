/*
 * Keeps the plug-in types and the blacklist in ordered vectors, with hash tables beside them for
 * lookup. The type tables hold positions in the vector, so each change must keep both in step: an
 * addition appends to both, while a removal shifts later positions and needs index(). Reading a
 * cache and converting the framework's list go through the same add methods, so duplicates and
 * limits are treated alike.
 */
#include "instrument/KnownPlugins.h"

#include "project/XmlLists.h"

#include <algorithm>

namespace zorvi
{
bool KnownPlugins::readFrom (const juce::XmlElement& cache)
{
    if (! cache.hasTagName ("KNOWNPLUGINS"))
        return false;
    // Filled separately and moved in at the end, so nothing of the old list mixes with the new
    // one.
    KnownPlugins read;
    for (const auto* entry : cache.getChildIterator())
    {
        if (entry->hasTagName ("BLACKLISTED"))
        {
            read.addToBlacklist (entry->getStringAttribute ("id"));
            continue;
        }
        juce::PluginDescription type;
        if (type.loadFromXml (*entry))
            read.addType (type);
    }
    *this = std::move (read);
    return true;
}

std::unique_ptr<juce::XmlElement> KnownPlugins::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    // Each element after the last, found once (the framework's addChildElement walks to the end).
    project::ChildAppender appender (*xml);
    for (const auto& type : types)
        appender.append (type.createXml().release());
    for (const auto& file : blacklist)
        appender.createNew ("BLACKLISTED")->setAttribute ("id", file);
    return xml;
}

KnownPlugins KnownPlugins::from (const juce::KnownPluginList& list)
{
    KnownPlugins made;
    for (const auto& type : list.getTypes())
        made.addType (type);
    for (const auto& file : list.getBlacklistedFiles())
        made.addToBlacklist (file);
    return made;
}

bool KnownPlugins::isBlacklisted (const juce::String& file) const
{
    return blacklisted.count (file) > 0;
}

bool KnownPlugins::hasTypeFor (const juce::String& file) const
{
    return typesOfFile.count (file) > 0;
}

bool KnownPlugins::isListingUpToDate (const juce::String& file, juce::AudioPluginFormat& format) const
{
    const auto found = typesOfFile.find (file);
    if (found == typesOfFile.end())
        return false;
    // One outdated type is enough to make the whole file need a scan.
    for (const auto place : found->second)
        if (format.pluginNeedsRescanning (types[place]))
            return false;
    return true;
}

bool KnownPlugins::addType (const juce::PluginDescription& type)
{
    const auto key = keyOf (type);
    if (const auto found = typeIndex.find (key); found != typeIndex.end())
    {
        // The key includes the file, so replacing in place leaves both tables valid.
        types[found->second] = type;
        return true;
    }
    // Checked after the lookup, so a full list still accepts updates of types it holds.
    if ((int) types.size() >= maxTypes)
        return false;
    // The size before push_back is the new type's position.
    typeIndex.emplace (key, types.size());
    typesOfFile[type.fileOrIdentifier].push_back (types.size());
    types.push_back (type);
    return true;
}

void KnownPlugins::removeTypesFor (const juce::String& file)
{
    if (! hasTypeFor (file))
        return;
    types.erase (std::remove_if (types.begin(), types.end(), [&file] (const juce::PluginDescription& type) { return type.fileOrIdentifier == file; }),
                 types.end());
    // Removing position 1 of four types moves 2 and 3 down to 1 and 2, so the stored positions are
    // stale until this call.
    index();
}

bool KnownPlugins::addToBlacklist (const juce::String& file)
{
    if (isBlacklisted (file))
        return true;
    if ((int) blacklist.size() >= maxBlacklistedFiles)
        return false;
    blacklisted.insert (file);
    blacklist.push_back (file);
    return true;
}

void KnownPlugins::removeFromBlacklist (const juce::String& file)
{
    // The set tells at once whether the file is listed, which spares the walk through the vector.
    if (blacklisted.erase (file) == 0)
        return;
    blacklist.erase (std::remove (blacklist.begin(), blacklist.end(), file), blacklist.end());
}

void KnownPlugins::index()
{
    typeIndex.clear();
    typesOfFile.clear();
    for (size_t i = 0; i < types.size(); ++i)
    {
        typeIndex.emplace (keyOf (types[i]), i);
        typesOfFile[types[i].fileOrIdentifier].push_back (i);
    }
}
} // namespace zorvi
