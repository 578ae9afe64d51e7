// SPDX-License-Identifier: GPL-3.0-or-later
// The interface sounds: short WAVE resources (":/sounds/NAME.wav") mixed into
// the audio layer's output without waiting. With no sound device they are
// silent and nothing fails.
#pragma once

#include <functional>
#include <string>

void PlayUISound(const char* name);
// Called with the name of every sound asked for (tests listen here).
void SetSoundObserver(std::function<void(const std::string&)> observer);
