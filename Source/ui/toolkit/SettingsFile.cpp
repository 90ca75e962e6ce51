#include "ui/toolkit/SettingsFile.h"

#include "project/CheckedXml.h"
#include "project/OwnFileRead.h"
#include "project/ReadLimits.h"
#include "project/UnreadableFiles.h"
#include "project/XmlLists.h"

#include <map>
#include <unordered_map>

namespace zorvi::ui
{
namespace
{
// The framework's names for the parts of the file.
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

// A value stored as an element sits two levels below the root (PROPERTIES, VALUE); the file this
// class writes stays within the reader's usual limit, though it reads the deeper files the
// framework's class wrote (maxSettingsFileDepth).
constexpr int maximumStoredValueDepth = zorvi::project::maxXmlNestingDepth - 2;

juce::String tableKey (const juce::String& name, bool ignoreCase)
{
    return ignoreCase ? name.toLowerCase() : name;
}

/** The element and every element inside it, text elements included, as the reader counts them. */
size_t countElements (const juce::XmlElement& element)
{
    size_t count = 1;
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        count += countElements (*child);
    return count;
}

/** What the rules make of one value: kept as it is, cut, or refused. */
bool applyRule (const SettingsRules& rules, const SettingsRules::Key* rule, juce::String& value)
{
    const int maximum = rule != nullptr ? rule->maximumLength : rules.maximumOtherValueLength;
    if (value.length() <= maximum)
        return true;
    if (rule == nullptr || rule->overLength == SettingsRules::OverLength::refuse)
        return false;
    value = value.substring (0, maximum);
    return true;
}

/** The entries of a PROPERTIES document under the rules, in one pass: the last entry of a key wins,
    as the framework's reader has it. */
SettingsFileContents readDocument (const juce::XmlElement& document, const SettingsRules& rules, bool ignoreCase)
{
    SettingsFileContents contents;
    if (! document.hasTagName (fileTag))
    {
        contents.reading = SettingsFileReading::unreadable;
        return contents;
    }

    // A keyed table, not the framework's (which searches every key on each set).
    std::map<juce::String, std::pair<juce::String, juce::String>> table; // key -> (name as written, value)
    int otherKeys = 0;
    bool refused = false;
    for (auto* entry : document.getChildWithTagNameIterator (valueTag))
    {
        const auto name = entry->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        // A value that is XML is stored as the element itself; it reads back as its one-line text.
        // One that the one-line writer cannot write was never stored by a program (the framework's
        // class ends on it): it counts as missing, as an element without a "val" does.
        const auto* element = entry->getFirstChildElement();
        auto value = element != nullptr && zorvi::project::canBeWrittenOnOneLine (*element)
                       ? element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                       : entry->getStringAttribute (valueAttribute);

        const auto key = tableKey (name, ignoreCase);
        const auto* rule = rules.find (name, ignoreCase);
        auto existing = table.find (key);
        if (rule == nullptr && existing == table.end() && otherKeys >= rules.maximumOtherKeys)
        {
            refused = true;
            continue;
        }
        if (! applyRule (rules, rule, value))
        {
            refused = true;
            continue;
        }
        if (existing != table.end())
        {
            existing->second.second = value;
            continue;
        }
        if (rule == nullptr)
            ++otherKeys;
        table.emplace (key, std::make_pair (name, value));
    }

    std::map<juce::String, juce::String> values;
    for (auto& [key, entry] : table)
        values.emplace_hint (values.end(), std::move (entry.first), std::move (entry.second));
    contents.values.setIgnoresCase (ignoreCase);
    contents.values.addMap (values);
    contents.reading = refused ? SettingsFileReading::partly : SettingsFileReading::whole;
    return contents;
}
} // namespace

//==============================================================================
SettingsRules SettingsRules::unbounded()
{
    SettingsRules rules;
    rules.maximumFileBytes = zorvi::project::maxProjectXmlBytes;
    return rules;
}

bool SettingsRules::keeps (const juce::String& name, const juce::String& value, bool ignoreCase) const
{
    auto copy = value;
    return applyRule (*this, find (name, ignoreCase), copy);
}

const SettingsRules::Key* SettingsRules::find (const juce::String& name, bool ignoreCase) const
{
    // A few dozen keys at most: a look through them costs less than a table.
    for (const auto& key : keys)
        if (ignoreCase ? key.name.equalsIgnoreCase (name) : key.name == name)
            return &key;
    return nullptr;
}

SettingsFileContents readSettingsFileBytes (const void* bytes, size_t numBytes, const SettingsRules& rules, bool ignoreCaseOfKeys)
{
    if (numBytes == 0)
        return {};
    if ((juce::int64) numBytes > rules.maximumFileBytes)
        return { juce::StringPairArray (ignoreCaseOfKeys), SettingsFileReading::unreadable };
    zorvi::project::XmlReadLimits limits;
    limits.maximumDepth = zorvi::project::maxSettingsFileDepth;
    limits.maximumElements = rules.maximumElements;
    const auto document = zorvi::project::parseCheckedXml (bytes, numBytes, limits);
    if (document == nullptr)
        return { juce::StringPairArray (ignoreCaseOfKeys), SettingsFileReading::unreadable };
    return readDocument (*document, rules, ignoreCaseOfKeys);
}

SettingsFileContents readSettingsFile (const juce::File& file, const SettingsRules& rules, bool ignoreCaseOfKeys)
{
    juce::MemoryBlock bytes;
    switch (zorvi::project::readOwnFile (file, rules.maximumFileBytes, bytes))
    {
        case zorvi::project::OwnFileStatus::missing: return { juce::StringPairArray (ignoreCaseOfKeys), SettingsFileReading::whole };
        case zorvi::project::OwnFileStatus::read: return readSettingsFileBytes (bytes.getData(), bytes.getSize(), rules, ignoreCaseOfKeys);
        case zorvi::project::OwnFileStatus::notRegular:
        case zorvi::project::OwnFileStatus::tooLarge:
        case zorvi::project::OwnFileStatus::failed:
        case zorvi::project::OwnFileStatus::outOfMemory: break;
    }
    return { juce::StringPairArray (ignoreCaseOfKeys), SettingsFileReading::unreadable };
}

//==============================================================================
SettingsFile::SettingsFile (const juce::File& fileToUse, const Options& optionsToUse, const SettingsRules& rulesToUse)
    : SettingsFile (fileToUse, optionsToUse, rulesToUse, readSettingsFile (fileToUse, rulesToUse, optionsToUse.ignoreCaseOfKeyNames))
{
}

SettingsFile::SettingsFile (const juce::File& fileToUse, const Options& optionsToUse, const SettingsRules& rulesToUse,
                            const SettingsFileContents& contents)
    : juce::PropertySet (optionsToUse.ignoreCaseOfKeyNames), file (fileToUse), options (optionsToUse), rules (rulesToUse),
      reading (contents.reading)
{
    getAllProperties() = contents.values;
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

bool SettingsFile::save()
{
    const juce::ScopedLock tableLock (getLock());
    stopTimer();
    if (! writeValues (getAllProperties()))
        return false;
    needsWriting = false;
    return true;
}

bool SettingsFile::writeValues (const juce::StringPairArray& table, juce::StringPairArray* written)
{
    const juce::ScopedLock tableLock (getLock());
    if (options.doNotSave || file == juce::File())
        return false;
    const auto fail = [this] (zorvi::project::OwnFileWriteFailure why) {
        zorvi::project::tellOwnFileNotWritten (file, why);
        return false;
    };
    if (file.isDirectory())
        return fail (zorvi::project::OwnFileWriteFailure::notAFile);
    if (! file.getParentDirectory().createDirectory())
        return fail (zorvi::project::OwnFileWriteFailure::notWritten);

    // The document, built in one pass: each entry appended after the last, which the appender keeps.
    juce::XmlElement document (fileTag);
    zorvi::project::ChildAppender appender (document);
    const auto& names = table.getAllKeys();
    const auto& values = table.getAllValues();
    int otherKeys = 0;
    size_t elements = 1; // the root
    std::map<juce::String, juce::String> kept; // keyed: the framework's set searches every key
    for (int i = 0; i < table.size(); ++i)
    {
        auto value = values[i];
        const auto* rule = rules.find (names[i], options.ignoreCaseOfKeyNames);
        // What this file would refuse to read is not written (the program reads back what it
        // wrote): that one value is left out, or cut where its rule says so, and the rest written.
        if (! applyRule (rules, rule, value) || (rule == nullptr && ++otherKeys > rules.maximumOtherKeys))
        {
            zorvi::project::tellOwnFileValueRefused (file, names[i]);
            continue;
        }

        kept.emplace (names[i], value);
        auto* entry = appender.createNew (valueTag);
        ++elements;
        entry->setAttribute (nameAttribute, names[i]);
        auto element = zorvi::project::parseCheckedXml (value, maximumStoredValueDepth);
        if (element != nullptr && zorvi::project::canBeWrittenOnOneLine (*element))
        {
            elements += countElements (*element);
            entry->addChildElement (element.release());
        }
        else
            entry->setAttribute (valueAttribute, value);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, {});
    if ((juce::int64) text.getDataSize() > rules.maximumFileBytes || elements > rules.maximumElements)
        return fail (zorvi::project::OwnFileWriteFailure::tooLarge);

    // The table holds nothing (or not all) of a file that could not be read whole: that file is
    // kept, not written over.
    if (reading != SettingsFileReading::whole)
        if (const auto notKept = zorvi::project::keepUnreadableFileAside (file, reading == SettingsFileReading::partly))
            return fail (*notKept);

    juce::TemporaryFile replacement (file);
    if (! replacement.getFile().replaceWithData (text.getData(), text.getDataSize()) || ! replacement.overwriteTargetFileWithTemporary())
        return fail (zorvi::project::findOwnFileWriteFailure (file));
    zorvi::project::noteOwnFileWritten (file);
    reading = SettingsFileReading::whole;
    if (written != nullptr)
    {
        *written = juce::StringPairArray (options.ignoreCaseOfKeyNames);
        written->addMap (kept);
    }
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock tableLock (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock tableLock (getLock());
    return needsWriting;
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    if (options.millisecondsBeforeSaving > 0)
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        savePendingChanges();
}

bool SettingsFile::savePendingChanges()
{
    return saveIfNeeded();
}

void SettingsFile::dropPendingChanges()
{
    const juce::ScopedLock tableLock (getLock());
    stopTimer();
    needsWriting = false;
}

void SettingsFile::timerCallback()
{
    // Once: a save that cannot be written now is tried again by whoever keeps what waits (a
    // subclass hands it to the program's own-file writes), or at the next change.
    stopTimer();
    savePendingChanges();
}
} // namespace zorvi::ui
