// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/FlacStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/Resample.h"
#include "tags/ByteSource.h"
#include "tags/ID3v2.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// FLAC's channel assignments of 1 to 8 channels, as speaker masks.
uint64_t FlacLayout(unsigned channels) {
  // Indexed by channel count less one: 6 channels pick entry 5, the 5.1 layout with back speakers.
  // The order must stay that of FLAC's assignments; a count outside 1 to 8 gives 0.
  static const uint64_t layouts[] = {
      AV_CH_LAYOUT_MONO,
      AV_CH_LAYOUT_STEREO,
      AV_CH_LAYOUT_SURROUND,
      AV_CH_LAYOUT_QUAD,
      AV_CH_LAYOUT_5POINT0_BACK,
      AV_CH_LAYOUT_5POINT1_BACK,
      AV_CH_LAYOUT_6POINT1,
      AV_CH_LAYOUT_7POINT1,
  };
  return channels >= 1 && channels <= 8 ? layouts[channels - 1] : 0;
}

// Pulls 32-bit FLAC through libFLAC. Read asks for one block at a time; libFLAC calls WriteCb
// before that call returns, and the samples land in Pending, from which Read copies. Nothing else
// may be called unless Open succeeded.
class TFlacStream : public TDecodeStream {
public:
  ~TFlacStream() override {
    // Decoder is still null when Open gave up early. The members, File among them, outlive this
    // call.
    if (Decoder) FLAC__stream_decoder_delete(Decoder);
  }

  bool Open(const std::string& path, bool sourceFormat) {
    if (!File.Open(path)) return false;
    // Only a file that starts as FLAC (after an ID3v2 tag): libFLAC would look
    // through any other file for a frame.
    const int64_t tag = std::max<int64_t>(LeadingID3v2Size(File), 0);
    uint8_t magic[4];
    if (!File.ReadExact(tag, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return false;
    Decoder = FLAC__stream_decoder_new();
    if (!Decoder) return false;
    // Decoder settings only take effect before the init call below.
    FLAC__stream_decoder_set_md5_checking(Decoder, false);
    // libFLAC keeps `this` for its callbacks, so the object must not move afterwards. Reading
    // starts at byte 0, as libFLAC skips an ID3v2 tag itself.
    if (FLAC__stream_decoder_init_stream(Decoder, &ReadCb, &SeekCb, &TellCb, &LengthCb, &EofCb, &WriteCb,
                                         &MetadataCb, &ErrorCb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return false;
    // MetadataCb runs inside this call and fills Rate, SourceChannels, Bits and Total; a Rate
    // still 0 means no usable STREAMINFO. Depths other than 32 bits are refused, which Append
    // relies on.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(Decoder) || Rate == 0 || Bits != 32) return false;
    Source = TPcmFormat{Rate, int(SourceChannels), FlacLayout(SourceChannels), TSampleFormat::S32, 32};
    Out = Source;
    if (!sourceFormat) {
      // The rate is kept; only depth and channels change. Mono stays mono and anything wider
      // becomes stereo, so 6 channels come out as 2.
      Out = TPcmFormat{Rate, SourceChannels == 1 ? 1 : 2, 0, TSampleFormat::S16};
      Converter = std::make_unique<TPcmResampler>();
      if (!Converter->Open(Source, Out)) return false;
    }
    return true;
  }

  // Gives 0 when STREAMINFO leaves the total unknown.
  uint64_t Length() const override { return Total * uint64_t(Out.FrameBytes()); }
  uint32_t SampleRate() const override { return Rate; }
  int Channels() const override { return Out.Channels; }
  bool EightBit() const override { return false; }
  TPcmFormat Format() const override { return Out; }
  uint64_t Position() const override { return Pos; }

  // Only answers yes once a Read has returned nothing: either damage was met or fewer frames were
  // delivered than STREAMINFO states. With an unknown total, damage alone decides.
  bool CutShort() const override { return AtEnd && (Damaged || (Total > 0 && Pos / uint64_t(Out.FrameBytes()) < Total)); }

  int64_t Read(uint8_t* buf, uint32_t len) override {
    // Whole frames only, so Pos stays a multiple of the frame size: with 8-byte frames a request
    // for 1003 bytes becomes 1000.
    len -= len % uint32_t(Out.FrameBytes());
    uint32_t done = 0;
    while (done < len) {
      if (PendingOff < Pending.size()) {
        const size_t n = std::min<size_t>(len - done, Pending.size() - PendingOff);
        std::memcpy(buf + done, Pending.data() + PendingOff, n);
        PendingOff += n;
        done += uint32_t(n);
        continue;
      }
      Pending.clear();
      PendingOff = 0;
      // Tested after Pending is used up, so what Drain added at the end is still handed out.
      if (Ended) break;
      // May yield no samples, as for a frame WriteCb leaves out; the loop then simply asks again.
      const bool ok = FLAC__stream_decoder_process_single(Decoder);
      const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(Decoder);
      if (!ok || state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) {
        if (!ok || state == FLAC__STREAM_DECODER_ABORTED) Damaged = true;
        Ended = true;
        // The converter may still hold samples, which have to come out before the stream ends.
        Drain();
      }
    }
    if (done == 0) AtEnd = true;
    Pos += done;
    return done;
  }

  bool Seek(uint64_t pos) override {
    // Rounds down to a frame: with 4-byte frames, byte 10 becomes frame 2 and Pos 8.
    const uint64_t frame = pos / uint64_t(Out.FrameBytes());
    // Must come before the seek: libFLAC delivers the target's samples through WriteCb during the
    // seek call itself, so clearing later would lose them. The converter is renewed first for the
    // same reason.
    Pending.clear();
    PendingOff = 0;
    if (Converter) {
      // What the dither filter holds belongs to the old position.
      Converter = std::make_unique<TPcmResampler>();
      if (!Converter->Open(Source, Out)) return false;
    }
    // After a failed seek libFLAC decodes nothing more until it is flushed.
    if (FLAC__stream_decoder_get_state(Decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
      FLAC__stream_decoder_flush(Decoder);
    // Seeking to the end is no frame libFLAC can find: the stream ends there.
    Ended = Total > 0 && frame >= Total;
    if (!Ended && !FLAC__stream_decoder_seek_absolute(Decoder, frame)) {
      FLAC__stream_decoder_flush(Decoder);
      return false;
    }
    AtEnd = false;
    Pos = frame * uint64_t(Out.FrameBytes());
    return true;
  }

private:
  // Appends interleaved samples in the output's format to Pending.
  void Append(const int32_t* interleaved, int frames) {
    // Samples are 32 bits wide, as Open demands, so they already are S32 and need no scaling.
    if (!Converter) {
      const size_t bytes = size_t(frames) * size_t(Out.FrameBytes());
      const size_t base = Pending.size();
      Pending.resize(base + bytes);
      std::memcpy(Pending.data() + base, interleaved, bytes);
      return;
    }
    Convert(interleaved, frames);
  }
  void Convert(const int32_t* in, int frames) {
    const int capacity = Converter->MaxOutFrames(frames);
    if (capacity <= 0) return;
    const size_t base = Pending.size();
    Pending.resize(base + size_t(capacity) * size_t(Out.FrameBytes()));
    // Taken after the resize, which may move the buffer.
    uint8_t* planes[1] = {Pending.data() + base};
    const int got = Converter->Convert(in, frames, planes, capacity);
    // Trims the room reserved for the worst case to what was written; a negative result, an error,
    // adds nothing.
    Pending.resize(base + size_t(std::max(got, 0)) * size_t(Out.FrameBytes()));
  }
  void Drain() {
    // Null input with no frames asks the converter for what it still holds.
    if (Converter) Convert(nullptr, 0);
  }

  static FLAC__StreamDecoderReadStatus ReadCb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* data) {
    auto* s = static_cast<TFlacStream*>(data);
    if (s->At >= s->File.Size()) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const size_t got = s->File.ReadAt(s->At, buffer, *bytes);
    *bytes = got;
    // The end of the file was ruled out above, so no bytes here means a read error, and decoding
    // is aborted.
    if (got == 0) {
      s->Damaged = true;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    s->At += int64_t(got);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderSeekStatus SeekCb(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
    auto* s = static_cast<TFlacStream*>(data);
    // An offset equal to the size is allowed; the next ReadCb then reports the end.
    if (offset > uint64_t(s->File.Size())) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    s->At = int64_t(offset);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamDecoderTellStatus TellCb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    *offset = uint64_t(static_cast<TFlacStream*>(data)->At);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus LengthCb(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
    *length = uint64_t(static_cast<TFlacStream*>(data)->File.Size());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool EofCb(const FLAC__StreamDecoder*, void* data) {
    auto* s = static_cast<TFlacStream*>(data);
    return s->At >= s->File.Size();
  }
  static FLAC__StreamDecoderWriteStatus WriteCb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data) {
    auto* s = static_cast<TFlacStream*>(data);
    const unsigned channels = frame->header.channels, blocksize = frame->header.blocksize;
    // A frame of another format than the stream states is damage: left out.
    if (channels != s->SourceChannels || frame->header.bits_per_sample != s->Bits)
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    s->Interleaved.resize(size_t(blocksize) * channels);
    // libFLAC hands over one array per channel. In stereo, sample 3 of channel 1 goes to index 3 *
    // 2 + 1 = 7.
    for (unsigned i = 0; i < blocksize; ++i)
      for (unsigned c = 0; c < channels; ++c) s->Interleaved[size_t(i) * channels + c] = buffer[c][i];
    s->Append(s->Interleaved.data(), int(blocksize));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void MetadataCb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto* s = static_cast<TFlacStream*>(data);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    s->Rate = metadata->data.stream_info.sample_rate;
    s->SourceChannels = metadata->data.stream_info.channels;
    s->Bits = metadata->data.stream_info.bits_per_sample;
    s->Total = metadata->data.stream_info.total_samples;
  }
  static void ErrorCb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    // A damaged frame is skipped, as players do; the stream goes on.
    static_cast<TFlacStream*>(data)->Damaged = true;
  }

  TFileSource File;
  // Moved only by ReadCb and SeekCb; it runs ahead of Pos, since libFLAC buffers its input.
  int64_t At = 0;  // libFLAC's read position in the file
  FLAC__StreamDecoder* Decoder = nullptr;
  uint32_t Rate = 0;
  unsigned SourceChannels = 0, Bits = 0;
  uint64_t Total = 0;  // sample frames STREAMINFO states; 0 unknown
  TPcmFormat Source, Out;
  std::unique_ptr<TPcmResampler> Converter;
  std::vector<int32_t> Interleaved;
  // Decoded bytes in Out's format not yet handed out; those before PendingOff already were.
  std::vector<uint8_t> Pending;
  size_t PendingOff = 0;
  // Counts output bytes delivered by Read, not those decoded.
  uint64_t Pos = 0;
  // Ended: the decoder has no more, though Pending may. AtEnd: a Read returned nothing. Seek
  // resets these two, while Damaged stays set for the life of the stream.
  bool Ended = false, AtEnd = false, Damaged = false;
};

}  // namespace

std::unique_ptr<TDecodeStream> OpenFlacStream(const std::string& path, bool sourceFormat) {
  auto s = std::make_unique<TFlacStream>();
  if (!s->Open(path, sourceFormat)) return nullptr;
  return s;
}
