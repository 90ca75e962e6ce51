#pragma once

#include <JuceHeader.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvi
{
/** The plug-in cache's list of known plug-in types and blacklisted plug-in files, as the cache value
    "virtualInstrumentVST3CacheV1" holds it (a KNOWNPLUGINS element: one PLUGIN element per type as
    juce::PluginDescription::createXml writes it, then one BLACKLISTED element per file, its path
    in "id"), read in time linear in its length.

    The framework's juce::KnownPluginList holds the same, but compares each type it is given with
    every type before it (and inserts it at the front), so reading a cache of n types takes n * n / 2
    comparisons and moves: 16,000 types took 37 s, and 30,000 kept the window from opening for
    minutes. Here a type is found by its file and ids in a table, so a lookup and an addition take
    constant time each, and reading the whole list linear time. A removal (removeTypesFor,
    removeFromBlacklist) takes time linear in the list, which keeps its order: the scan makes one
    for each file it hands to a worker, beside reading and writing the whole list for that file
    anyway. What the framework's list makes of a cache, this one makes too: a type of the same file
    and ids as one before it replaces that one in its place, and the blacklist keeps each file
    once.

    It keeps no more than a scan can give it: at most maxTypes types and maxBlacklistedFiles files;
    what a cache holds beyond them is not read, and nothing beyond them is added (the first ones
    stay).

    A value: one thread at a time (the host guards its own with its list lock). */
class KnownPlugins
{
public:
    /** The most types kept: twice the VST3 instruments and effects of a large studio's folders,
        shell plug-ins' many types included. */
    static constexpr int maxTypes = 4096;
    /** The most blacklisted plug-in files kept. */
    static constexpr int maxBlacklistedFiles = 2048;
    /** The most scanned plug-in files whose libraries' fingerprint the cache keeps beside the list
        (a LIBRARY entry each): every listed or blacklisted file once. */
    static constexpr int maxLibraryEntries = maxTypes + maxBlacklistedFiles;
    /** The longest cache text kept, in characters: the list at its bounds as the framework writes
        it, about 600 characters a type (its names, its file's path and its numbers), 200 a
        blacklisted file and 300 a LIBRARY entry, twice over. */
    static constexpr int maxCacheTextLength = 2 * (maxTypes * 600 + maxBlacklistedFiles * 200 + maxLibraryEntries * 300);

    /** Replaces the list with what `cache` holds; false, leaving the list as it was, when it is no
        KNOWNPLUGINS element. Other elements (a scan's LIBRARY entries) are passed over. */
    bool readFrom (const juce::XmlElement& cache);

    /** A KNOWNPLUGINS element of the types in order, then the blacklisted files in order. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** The same as the framework's list of the same types and blacklist. */
    static KnownPlugins from (const juce::KnownPluginList& list);

    const std::vector<juce::PluginDescription>& getTypes() const noexcept { return types; }
    const std::vector<juce::String>& getBlacklistedFiles() const noexcept { return blacklist; }
    int getNumTypes() const noexcept { return (int) types.size(); }

    bool isBlacklisted (const juce::String& file) const;
    /** Whether a type of the file is known. */
    bool hasTypeFor (const juce::String& file) const;
    /** Whether a type of the file is known and none of its types needs a new scan by the format
        (the framework's KnownPluginList::isListingUpToDate). */
    bool isListingUpToDate (const juce::String& file, juce::AudioPluginFormat& format) const;

    /** Adds the type, or replaces the type of the same file and ids in its place. False when it
        would pass maxTypes. */
    bool addType (const juce::PluginDescription& type);
    /** Removes every type of the file; linear in the list when it has one (none: constant). */
    void removeTypesFor (const juce::String& file);
    /** False when it would pass maxBlacklistedFiles; true when the file is (already) listed. */
    bool addToBlacklist (const juce::String& file);
    /** Linear in the blacklist when the file is on it (not: constant). */
    void removeFromBlacklist (const juce::String& file);

private:
    /** What makes two types the same type (juce::PluginDescription::isDuplicateOf). */
    struct TypeKey
    {
        juce::String file;
        int deprecatedUid = 0, uniqueId = 0;
        bool operator== (const TypeKey& other) const noexcept
        {
            return file == other.file && deprecatedUid == other.deprecatedUid && uniqueId == other.uniqueId;
        }
    };
    struct TypeKeyHash
    {
        size_t operator() (const TypeKey& key) const noexcept
        {
            return (size_t) key.file.hash() ^ ((size_t) (juce::uint32) key.deprecatedUid * 0x9E3779B97F4A7C15ull) ^ (size_t) (juce::uint32) key.uniqueId;
        }
    };
    static TypeKey keyOf (const juce::PluginDescription& type) { return { type.fileOrIdentifier, type.deprecatedUid, type.uniqueId }; }

    /** Builds the tables anew from `types` and `blacklist`. */
    void index();

    std::vector<juce::PluginDescription> types;
    std::vector<juce::String> blacklist;
    std::unordered_map<TypeKey, size_t, TypeKeyHash> typeIndex;
    /** The places of each file's types in `types`. */
    std::unordered_map<juce::String, std::vector<size_t>> typesOfFile;
    std::unordered_set<juce::String> blacklisted;
};
} // namespace zorvi
