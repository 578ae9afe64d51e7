// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the audio layer: what the decoding side asks of the sound output.
#pragma once

#include "audio/Bass.h"

// Removes a stream from the output before it is released.
void StopPlaying(HSTREAM handle);
