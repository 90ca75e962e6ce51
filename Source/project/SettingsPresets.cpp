#include "project/SettingsPresets.h"

#include "ui/settings/NamingTemplateStorage.h"
#include "export/ExportNaming.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFileReplace.h"
#include "project/ReadLimits.h"
#include "project/UnreadableFiles.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::project
{
const char* const builtInPresetName = "DEFAULT";

bool isBuiltInPresetName (const juce::String& name)
{
    return name.equalsIgnoreCase (builtInPresetName);
}

juce::File getUserPresetsFile()
{
    return zorvi::ui::getUserLibraryFolder().getChildFile ("TOVRIN").getChildFile ("ZorviQuendal").getChildFile ("UserPresets.xml");
}

namespace
{
/** The presets file's document; nullptr when the file is missing, not parsable or of another root. */
std::unique_ptr<juce::XmlElement> readPresetsDocument (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return nullptr;
    auto root = readCheckedXmlFile (file, maxProjectXmlBytes);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("ZORVI_USER_PRESETS"))
        return nullptr;
    return root;
}
} // namespace

std::vector<UserPreset> readUserPresets (const juce::File& file)
{
    std::vector<UserPreset> presets;
    const auto root = readPresetsDocument (file);
    if (root == nullptr)
        return presets;

    for (auto* child : root->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("PRESET"))
            continue;
        UserPreset preset;
        // A name is kept at the 128 characters of a legal file name (ReadLimits.h), as it is stored.
        preset.name = limitNameLength (child->getStringAttribute ("name")).trim();
        const auto* state = findChildIgnoringCase (*child, "ZORVI_QUENDAL_STATE");
        if (preset.name.isEmpty() || isBuiltInPresetName (preset.name) || state == nullptr)
            continue;
        preset.state = std::make_unique<juce::XmlElement> (*state);
        if (const auto* setup = findChildIgnoringCase (*child, "AUDIO_SETUP"))
            preset.audioSetup = std::make_unique<juce::XmlElement> (*setup);
        presets.push_back (std::move (preset));
    }
    return presets;
}

bool saveUserPresets (const std::vector<UserPreset>& presets, const juce::File& file)
{
    juce::XmlElement root ("ZORVI_USER_PRESETS");
    for (const auto& preset : presets)
    {
        if (preset.name.trim().isEmpty() || preset.state == nullptr)
            continue;
        auto* element = root.createNewChildElement ("PRESET");
        element->setAttribute ("name", preset.name);
        element->addChildElement (new juce::XmlElement (*preset.state));
        if (preset.audioSetup != nullptr)
            element->addChildElement (new juce::XmlElement (*preset.audioSetup));
    }

    file.getParentDirectory().createDirectory();
    // A presets file that could not be read is kept aside, not written over.
    if (file.existsAsFile() && readPresetsDocument (file) == nullptr && ! setAsideUnreadableFile (file))
        return false;
    return writeXmlReplacing (root, file);
}

juce::String storeUserPreset (std::vector<UserPreset>& presets, const juce::String& typedName,
                              std::unique_ptr<juce::XmlElement> state, std::unique_ptr<juce::XmlElement> audioSetup)
{
    // Stored at the length the presets file reads back: a typed name is cut to 128 characters.
    const auto name = limitNameLength (typedName.trim()).trim();
    if (name.isEmpty() || isBuiltInPresetName (name))
        return {};

    for (auto& preset : presets)
    {
        if (preset.name.equalsIgnoreCase (name))
        {
            preset.name = name;
            preset.state = std::move (state);
            preset.audioSetup = std::move (audioSetup);
            return name;
        }
    }
    presets.push_back ({ name, std::move (state), std::move (audioSetup) });
    return name;
}

juce::String createPresetSnapshotText (const juce::XmlElement& state, const juce::XmlElement* audioSetup)
{
    juce::XmlElement snapshot ("ZORVI_PRESET_SNAPSHOT");
    snapshot.addChildElement (new juce::XmlElement (state));
    if (audioSetup != nullptr)
        snapshot.addChildElement (new juce::XmlElement (*audioSetup));
    return snapshot.toString (juce::XmlElement::TextFormat().singleLine());
}

//==============================================================================
juce::String resetEngineToDefaultPreset (ZorviQuendalAudioProcessor& processor, zorvi::standalone::StandaloneDeviceSync& sync,
                                         const zorvi::standalone::StandaloneDeviceContext* context)
{
    sync.clearPendingDeviceFlags();
    zorvi::ui::saveExportNamingTemplate (zorvi::exporting::defaultExportNamingTemplate, {});
    processor.resetToDefaultPresetState();
    return context != nullptr ? sync.applyCurrentSlotInputsToAudioDevice (*context) : juce::String();
}

void applyBuiltInSettingsPreset (ZorviQuendalAudioProcessor& processor)
{
    juce::XmlElement state ("ZORVI_QUENDAL_STATE");
    state.setAttribute ("schemaVersion", "5");
    processor.applySettingsPreset (state);
}

juce::StringArray applyUserPresetToEngine (ZorviQuendalAudioProcessor& processor, zorvi::standalone::StandaloneDeviceSync& sync,
                                           const zorvi::standalone::StandaloneDeviceContext* context, const UserPreset& preset)
{
    juce::StringArray messages;
    if (preset.state == nullptr)
        return messages;

    sync.clearPendingDeviceFlags();
    sync.applyAudioSetupXml (context, preset.audioSetup.get(), messages);
    processor.applySettingsPreset (*preset.state);

    int inputs = 0;
    if (context != nullptr)
        if (auto* device = context->deviceManager.getCurrentAudioDevice())
            inputs = device->getInputChannelNames().size();
    messages.addArray (listUnavailablePresetInputs (processor, inputs));

    if (context != nullptr)
        sync.applyCurrentSlotInputsToAudioDevice (*context);
    return messages;
}

juce::StringArray listUnavailablePresetInputs (const ZorviQuendalAudioProcessor& processor, int deviceInputCount)
{
    juce::StringArray lines;
    for (int slot = 0; slot < ZorviQuendalAudioProcessor::numCaptureSlots; ++slot)
    {
        const auto info = processor.getCaptureSlotInfo (slot);
        const int input = info.inputChannel;
        if (info.available && (input < 0 || input >= deviceInputCount || (info.stereo && input + 1 >= deviceInputCount)))
            lines.add (info.name + " input is temporarily unavailable; routing will be restored automatically");
    }
    return lines;
}
} // namespace zorvi::project
