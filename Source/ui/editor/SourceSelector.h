#pragma once
#include <JuceHeader.h>

// The rules of the source carousel (LIVE, INSTR, IMPORT, EXPORT around a ring, two arrows and a
// centre), in carousel units: one unit is the component's height / 27.
namespace zorvi::ui
{
// Positions round the ring, in stepping order.
enum CarouselPosition : int
{
    carouselLive = 0,
    carouselInstrument = 1,
    carouselImport = 2,
    carouselExport = 3
};

// The position shown for an input source (0 live, 1 audio files, 2 virtual instrument), or EXPORT.
int carouselPositionFor (int sourceIndex, bool exportSelected);

// One step (any negative step counts as -1, anything else +1) round the ring of four.
int steppedCarouselPosition (int position, int step);

// The input source a position selects (0 live, 1 audio files, 2 virtual instrument); -1 for EXPORT.
int sourceModeForCarouselPosition (int position);

// Zones: 0 none, 1 left arrow, 2 right arrow, 3 centre.
enum CarouselZone : int
{
    carouselNoZone = 0,
    carouselLeftArrow = 1,
    carouselRightArrow = 2,
    carouselCentre = 3
};

// The zone at a horizontal position given in units (the caller has checked that the carousel is
// enabled and the point inside it): the arrows within 15 units of 46 and 160, then the centre
// within 22 units of 103 when its action is available.
int carouselZoneAtUnit (float xInUnits, bool centreActionAvailable);

// The centre of a zone along x, in units (0 for no zone).
float carouselZoneCentreUnit (int zone);

// The size in units of the box the centre icon of a position is fitted into.
juce::Point<float> carouselIconBoxUnits (int position);
} // namespace zorvi::ui
