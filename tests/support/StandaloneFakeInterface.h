#pragma once
// The standalone application's audio interface in the tests that run the real application object:
// a fake one, so that the machine's real devices never take part.

#include "app/StandaloneApp.h"
#include "support/FakeAudioDevice.h"

#include <memory>

namespace zorvi::test
{
/** Makes the application open the fake "Interface" (two inputs and two outputs at 48 kHz) as its
    only device. Set before the application is initialised; message thread only. */
inline void openOnFakeInterface (StandaloneApp& app)
{
    app.prepareDeviceManager = [] (juce::AudioDeviceManager& manager) {
        auto type = std::make_unique<FakeAudioDeviceType>();
        type->plugInput (device ("Interface", 2, 48000.0));
        type->plugOutput (device ("Interface", 2, 48000.0));
        manager.addAudioDeviceType (std::move (type));
    };
}
} // namespace zorvi::test
