// SPDX-License-Identifier: GPL-3.0-or-later
// Reads every value of a tag record (the six texts, the further tags and the
// picture) and of the readers that answer through it, so a bad length or
// position surfaces where the value is used.
#pragma once

#include "fuzz/FuzzTouch.h"
#include "tags/TagFields.h"

template <class TReader>
void TouchFields(const TReader& r) {
  TouchTags(r.Tags());
  Use(r.Duration());
  Use(r.BitRate() + r.SampleRate() + r.Channels() + r.IsValid() + r.HasTag());
}
