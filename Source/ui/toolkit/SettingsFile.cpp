#include "ui/toolkit/SettingsFile.h"

#include "project/CheckedXml.h"
#include "project/ReadLimits.h"
#include "project/UnreadableFiles.h"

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
} // namespace

SettingsFile::SettingsFile (const juce::File& fileToUse, const Options& optionsToUse)
    : juce::PropertySet (optionsToUse.ignoreCaseOfKeyNames), file (fileToUse), options (optionsToUse)
{
    loadedOk = load();
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

bool SettingsFile::load()
{
    if (! file.exists())
        return true;

    const auto document = zorvi::project::readCheckedXmlFile (file, zorvi::project::maxProjectXmlBytes, nullptr,
                                                              zorvi::project::maxSettingsFileDepth);
    if (document == nullptr || ! document->hasTagName (fileTag))
        return false;

    auto& table = getAllProperties();
    for (auto* entry : document->getChildWithTagNameIterator (valueTag))
    {
        const auto name = entry->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        // A value that is XML is stored as the element itself; it reads back as its one-line text.
        // One that the one-line writer cannot write was never stored by a program (the framework's
        // class ends on it): it counts as missing, as an element without a "val" does.
        const auto* element = entry->getFirstChildElement();
        if (element != nullptr && zorvi::project::canBeWrittenOnOneLine (*element))
            table.set (name, element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        else
            table.set (name, entry->getStringAttribute (valueAttribute));
    }
    return true;
}

bool SettingsFile::save()
{
    const juce::ScopedLock tableLock (getLock());
    stopTimer();

    if (options.doNotSave || file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return false;
    // The table holds nothing of a file that could not be read: that file is kept, not written over.
    if (! loadedOk && ! zorvi::project::setAsideUnreadableFile (file))
        return false;

    juce::XmlElement document (fileTag);
    const auto& table = getAllProperties();
    for (int i = 0; i < table.size(); ++i)
    {
        auto* entry = document.createNewChildElement (valueTag);
        entry->setAttribute (nameAttribute, table.getAllKeys()[i]);
        const auto& value = table.getAllValues()[i];
        auto element = zorvi::project::parseCheckedXml (value, maximumStoredValueDepth);
        if (element != nullptr && zorvi::project::canBeWrittenOnOneLine (*element))
            entry->addChildElement (element.release());
        else
            entry->setAttribute (valueAttribute, value);
    }

    if (! document.writeTo (file, {}))
        return false;
    loadedOk = true;
    needsWriting = false;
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
    savePendingChanges();
}
} // namespace zorvi::ui
