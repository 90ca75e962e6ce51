// The instrument-file branch of the export. The encrypted writer it hands the matrix to is not part
// of this program yet, so until it is, an instrument export stops here after the shared snapshot
// and reports that nothing was written.

#include "export/ExportEngine.h"

namespace zorvi::exporting
{
bool exportInstrumentFile (ZorviQuendalAudioProcessor&, const juce::File&, const juce::String&,
                           const ZorviQuendalAudioProcessor::ExportSettings&, std::vector<Item>&, const SlotSnapshots&,
                           int, int, juce::String& message, ZorviQuendalAudioProcessor::ExportSummary*,
                           const std::function<bool()>&)
{
    message = "Instrument file export is not available.";
    return false;
}
} // namespace zorvi::exporting
