// Preview playback: the main preview voice and the overlap voices that the audio callback mixes.

#include "engine/PluginProcessor.h"

void ZorviQuendalAudioProcessor::stopPreview()
{
    const std::lock_guard<std::mutex> lock (previewMutex);
    previewStereo.setSize (0, 0);
    previewLevel.setSize (0, 0);
    previewPosition = -1;
    previewSlot = -1;
    for (auto& voice : overlapVoices)
    {
        voice.audio.setSize (0, 0);
        voice.playPosition = -1;
    }
    waveformActive = false;
    waveformFromPreview = false;
    previewHold = 0;
}
