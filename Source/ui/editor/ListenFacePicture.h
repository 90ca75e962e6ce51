#pragma once
#include "ui/editor/PaintCache.h"

namespace zorvi::ui
{
// LISTEN's face with its frame, kept as a picture while the pulse repaints it many times a second
// (one picture: one window's face at one place and scale at a time; the digest holds what it
// shows). Message thread only.
KeptPictures& listenFacePicture();
} // namespace zorvi::ui
