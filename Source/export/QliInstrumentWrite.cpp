/*
 * Ties the processor to the instrument writer: it loads the wrapping key for the length of one
 * write and hands the remaining arguments through unchanged, so the key material stays in this
 * call's local variable.
 */
#include "engine/PluginProcessor.h"

#include "export/qli/QliKeyFile.h"
#include "export/qli/QliWriter.h"

void ZorviQuendalAudioProcessor::writeQliInstrument (const juce::File& target,
                                                     const tovrin::qli::Instrument& instrument,
                                                     const tovrin::qli::AudioSource& source,
                                                     bool formatOption,
                                                     const tovrin::qli::Limits& limits,
                                                     const tovrin::qli::CancelCheck& cancel) const
{
    tovrin::qli::Key wrappingKey; // wiped by its destructor when an exception leaves this call
    std::uint32_t keyId = 0;
    // Throws on a missing or malformed key file, before the writer has created anything.
    tovrin::qli::loadWrappingKey (tovrin::qli::getWrappingKeyFilePath(), wrappingKey, keyId);
    tovrin::qli::writeFile (target.getFullPathName().toStdString(), instrument, source, keyId, wrappingKey,
                            formatOption, limits, cancel);
    wrappingKey.wipe();
}
