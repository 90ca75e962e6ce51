#pragma once
#include <JuceHeader.h>
#include <functional>

// The full-window panels of later features. The editor owns each through a std::unique_ptr slot
// that stays empty until its feature opens it.
#include "ui/setup/BatchReviewComponent.h"
