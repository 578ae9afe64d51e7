// SPDX-License-Identifier: GPL-3.0-or-later
// Reads every value a reader offers, so a bad length or position surfaces under
// the sanitizers where the value is used, not only where it was parsed.
#pragma once

#include <string>

#include "tags/ID3v1.h"
#include "tags/ID3v2.h"
#include "tags/MPEGaudio.h"
#include "tags/OggVorbis.h"
#include "tags/WAVfile.h"
#include "tags/WMAfile.h"

// Turns each value a parser hands back into a real memory read, so a length or position that
// points outside its buffer is caught at the read. The `Touch` overloads, one per reader type,
// pass texts and numbers to `Use`, and the shared tag record goes through `TouchTags`. `Use` adds
// its result to this sink, whose volatile accesses the compiler may not drop.
inline volatile size_t FuzzSink;

inline void Use(const std::string& s) {
  size_t sum = 0;
  for (char c : s) sum += uint8_t(c);
  FuzzSink = FuzzSink + sum;
}
// Integers land here too, by conversion. Comparing avoids casting `v` itself, which is undefined
// for NaN or values out of range; NaN adds 0, any other value 1.
inline void Use(double v) { FuzzSink = FuzzSink + size_t(v == v); }

inline void TouchTags(const TTagFields& t) {
  for (const std::string* s : {&t.Title, &t.Artist, &t.Album, &t.Year, &t.Comment, &t.Genre}) Use(*s);
  for (const auto& [name, value] : t.Extras) Use(name + value);
  // Joining the texts copies every byte of each, so a single call covers all three.
  Use(t.Picture.MimeType + t.Picture.Description + t.Picture.Data);
  Use(t.TrackNumber + t.Picture.Type + size_t(t.Picture.RefusedBytes) + size_t(t.Picture.FileBytes));
  for (const TTagPicture& p : t.MorePictures) Use(p.MimeType + p.Description + p.Data + char(p.Type));
  Use(size_t(t.PicturesRefused));
}

inline void Touch(const TID3v1& t) {
  for (const std::string* s : {&t.Title(), &t.Artist(), &t.Album(), &t.Year(), &t.Comment()}) Use(*s);
  Use(t.GenreText());
  Use(t.TrackNumber() + t.TagVersion());
  uint8_t bytes[TID3v1::kTagSize];
  // The result is not read: the call is made for what `Build` reads and for any write past the
  // array.
  t.Build(bytes);
}

inline void Touch(const TID3v2& t) {
  for (const std::string* s : {&t.Title(), &t.Artist(), &t.Album(), &t.TrackText(), &t.Year(),
                               &t.Genre(), &t.Comment(), &t.Composer(), &t.EncodedBy(),
                               &t.Copyright(), &t.Language(), &t.UserLink()})
    Use(*s);
  Use(t.TrackNumber() + t.TagSize());
  TouchTags(t.Tags());
}

inline void Touch(const TWAVfile& w) {
  Use(w.Duration());
  Use(w.IsValid() + w.Channels() + w.SampleRate() + w.BitsPerSample() + size_t(w.FileSize()) + size_t(w.DataSize()));
  TouchTags(w.Tags());
}

inline void Touch(const TMPEGaudio& m) {
  Use(m.Duration());
  Use(m.BitRate() + m.SampleRate() + m.IsValid() + m.Channels());
  Use(m.EncoderMark());
  Use(m.Vbr().EncoderMark);
  // Both tag overloads must stay declared above this function, or these calls would not find them.
  Touch(m.ID3v1Tag());
  Touch(m.ID3v2Tag());
}

inline void Touch(const TWMAfile& w) {
  for (const std::string* s : {&w.Title(), &w.Artist(), &w.Album(), &w.Year(), &w.Genre(), &w.Comment()})
    Use(*s);
  Use(w.Duration());
  Use(w.BitRate() + w.SampleRate() + w.Channels() + w.TrackNumber() + w.FormatTag());
  TouchTags(w.Tags());
}

inline void Touch(const TOggVorbis& o) {
  for (const std::string* s : {&o.Title(), &o.Artist(), &o.Album(), &o.Date(), &o.Genre(),
                               &o.Comment(), &o.Vendor()})
    Use(*s);
  Use(o.Duration());
  // Only a 1 reaches the sink for the whole sum; the point is that each accessor runs.
  Use(o.BitRate() + o.SampleRate() + o.Channels() + o.TrackNumber() + o.IsValid() + size_t(o.SampleCount()));
  TouchTags(o.Tags());
}
