// SPDX-License-Identifier: GPL-3.0-or-later
// Reads every value of the readers that answer through TTagFields (FLAC, Opus,
// MP4, AIFF), so a bad length or position surfaces where the value is used.
#pragma once

#include "fuzz/FuzzTouch.h"
#include "tags/TagFields.h"

template <class TReader>
void TouchFields(const TReader& r) {
  const TTagFields& t = r.Tags();
  for (const std::string* s : {&t.Title, &t.Artist, &t.Album, &t.Year, &t.Comment, &t.Genre}) Use(*s);
  Use(r.Duration());
  Use(r.BitRate() + r.SampleRate() + r.Channels() + r.IsValid() + t.TrackNumber);
}
