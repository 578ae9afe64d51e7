// The interface sounds: short WAVE resources (":/sounds/NAME.wav") played
// without waiting; a new sound cuts off one still playing. Played through SDL's
// audio output; with no sound device the sounds are silent and nothing fails.
#pragma once

#include <functional>
#include <string>

void PlayInterfaceSound(const char* name);
// Called with the name of every sound asked for (tests listen here).
void SetSoundObserver(std::function<void(const std::string&)> observer);
