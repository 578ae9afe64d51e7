// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/Bass.h"
#include "audio/BassOutput.h"
#include "audio/FlacStream.h"
#include "audio/Resample.h"
#include "audio/VorbisLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "tags/ByteSource.h"
#include "tags/RiffChunks.h"
#include "tags/WMAfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Channels a stream keeps as they are; a source with more is mixed down to stereo.
constexpr int kMostChannels = 8;

// The registry of open streams. Batch items run on several threads, each on
// streams of its own: only the registry itself is shared, under StreamsLock.
std::map<HSTREAM, std::shared_ptr<TDecodeStream>>& Streams() {
  static std::map<HSTREAM, std::shared_ptr<TDecodeStream>> streams;
  return streams;
}
std::mutex StreamsLock;
HSTREAM nextHandle = 1;

// The bytes FFmpeg reads, through the project's one way of opening a file:
// without blocking, regular files only, never past the size it had when opened.
// Tags are read by our own readers; FFmpeg's view leaves them out (HideTags),
// so that no count of fields or pictures reaches its dictionaries and streams.
struct TAvioFile {
  TFileSource File;
  int64_t Pos = 0;
  // The file gave fewer bytes than its size promised: it shrank or a read failed.
  bool ReadFailed = false;
  // Where FFmpeg's view starts (after leading ID3v2 tags), and single bytes it
  // sees changed (a metadata block's type made padding, a box's made "free"),
  // by their place in the file, in order.
  int64_t Base = 0;
  std::vector<std::pair<int64_t, uint8_t>> Patches;

  int64_t Size() const { return File.Size() - Base; }

  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<TAvioFile*>(opaque);
    if (f->Pos >= f->Size()) return AVERROR_EOF;
    const int64_t at = f->Base + f->Pos;
    size_t got = f->File.ReadAt(at, buf, size_t(std::max(size, 0)));
    if (got == 0) {
      f->ReadFailed = true;
      return AVERROR(EIO);
    }
    auto p = std::lower_bound(f->Patches.begin(), f->Patches.end(), std::make_pair(at, uint8_t(0)));
    for (; p != f->Patches.end() && p->first < at + int64_t(got); ++p) buf[p->first - at] = p->second;
    f->Pos += int64_t(got);
    return int(got);
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<TAvioFile*>(opaque);
    if (whence == AVSEEK_SIZE) return f->Size();
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->Pos : whence == SEEK_END ? f->Size() : -1;
    if (base < 0 || offset < -base || offset > INT64_MAX - base) return AVERROR(EINVAL);
    f->Pos = base + offset;
    return f->Pos;
  }
};

uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Metadata boxes of an MP4 file: those below "moov" and its "trak"s that hold
// tags ("udta", "meta"), walked at most `depth` levels. An "ilst" of more items
// than any tagger writes is hidden; a usual one stays (it may carry the
// encoder's delay FFmpeg trims by).
constexpr int kMostTagItems = 1000;

// Items (and their data children) of the "ilst" boxes below [from, to), counted up to a bound.
int CountTagItems(TFileSource& file, int64_t from, int64_t to, int depth) {
  int count = 0;
  for (int64_t at = from; at + 8 <= to && count <= kMostTagItems;) {
    uint8_t h[8];
    if (file.ReadAt(at, h, 8) != 8) break;
    const uint64_t size = BigEndian(h, 4);
    if (size < 8 || int64_t(size) > to - at) break;
    // "meta" is a full box: its children start after version and flags.
    const int64_t children = at + 8 + (std::memcmp(h + 4, "meta", 4) == 0 ? 4 : 0);
    if (depth > 0) count += 1 + CountTagItems(file, children, at + int64_t(size), depth - 1);
    at += int64_t(size);
  }
  return count;
}

void HideMp4Tags(TAvioFile& io, int64_t from, int64_t to, int depth) {
  for (int64_t at = from; at + 8 <= to;) {
    uint8_t h[16];
    if (io.File.ReadAt(at, h, 8) != 8) return;
    uint64_t size = BigEndian(h, 4);
    int64_t header = 8;
    if (size == 1) {
      if (io.File.ReadAt(at + 8, h + 8, 8) != 8) return;
      size = uint64_t(BigEndian(h + 8, 4)) << 32 | BigEndian(h + 12, 4);
      header = 16;
    } else if (size == 0) {
      size = uint64_t(to - at);
    }
    if (size < uint64_t(header) || size > uint64_t(to - at)) return;
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    const int64_t end = at + int64_t(size);
    if (type == "moov" || type == "trak") {
      if (depth > 0) HideMp4Tags(io, at + header, end, depth - 1);
    } else if (type == "udta" || type == "meta") {
      const int64_t children = at + header + (type == "meta" ? 4 : 0);
      if (CountTagItems(io.File, children, end, 4) > kMostTagItems)
        for (int i = 0; i < 4; ++i) io.Patches.push_back({at + 4 + i, uint8_t("free"[i])});
    }
    at = end;
  }
}

void HideTags(TAvioFile& io) {
  uint8_t h[12];
  // ID3v2 tags in front ("ID3", version, flags, a 28-bit size; a footer adds 10).
  for (int tags = 0; tags < 16 && io.File.ReadAt(io.Base, h, 10) == 10 && std::memcmp(h, "ID3", 3) == 0; ++tags) {
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) break;
    const int64_t size = 10 + (int64_t(h[6]) << 21 | h[7] << 14 | h[8] << 7 | h[9]) + (h[5] & 0x10 ? 10 : 0);
    if (size > io.File.Size() - io.Base) break;
    io.Base += size;
  }
  if (io.File.ReadAt(io.Base, h, 12) != 12) return;
  if (std::memcmp(h, "fLaC", 4) == 0) {
    // Metadata blocks: a byte of last-flag and type, 24 bits of length.
    // Pictures (6) become padding (1), which FFmpeg skips, and so do Vorbis
    // comments (4) of more fields than any tagger writes; usual ones stay (the
    // channel mask of a surround file is one).
    int64_t at = io.Base + 4;
    for (uint8_t b[4]; io.File.ReadAt(at, b, 4) == 4;) {
      const int type = b[0] & 0x7F;
      bool hide = type == 6;
      uint8_t n[4];
      if (type == 4 && io.File.ReadAt(at + 4, n, 4) == 4) {
        const int64_t vendor = int64_t(n[0]) | n[1] << 8 | n[2] << 16 | int64_t(n[3]) << 24;
        hide = io.File.ReadAt(at + 8 + vendor, n, 4) == 4 &&
               (uint32_t(n[0]) | n[1] << 8 | n[2] << 16 | uint32_t(n[3]) << 24) > uint32_t(kMostTagItems);
      }
      if (hide) io.Patches.push_back({at, uint8_t((b[0] & 0x80) | 1)});
      if (b[0] & 0x80) break;
      at += 4 + int64_t(BigEndian(b + 1, 3));
    }
  } else if (std::memcmp(h + 4, "ftyp", 4) == 0) {
    HideMp4Tags(io, io.Base, io.File.Size(), 2);
    std::sort(io.Patches.begin(), io.Patches.end());
  }
}

// A file decoded by FFmpeg to interleaved s16 (u8 for 8-bit PCM), at most stereo.
class TFileStream : public TDecodeStream {
public:
  ~TFileStream() override {
    av_packet_free(&Packet);
    av_packet_free(&HeldPacket);
    av_frame_free(&Frame);
    swr_free(&Swr);
    av_channel_layout_uninit(&InLayout);
    av_channel_layout_uninit(&FirstLayout);
    CloseDecoder();
  }

  // Damaged data is an error, not concealed: a frame decodes only when it is whole
  // and sound, so chance frame headers in other bytes give nothing.
  static constexpr int kStrictErrors = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
  bool Strict = false;

  bool Open(const char* path, bool exactLength, bool sourceFormat) {
    if (!Io.File.Open(path)) return false;
    HideTags(Io);
    Path = path;
    Frame = av_frame_alloc();
    Packet = av_packet_alloc();
    HeldPacket = av_packet_alloc();
    if (!Frame || !Packet || !HeldPacket || !OpenDecoder()) return false;
    // The output keeps the format of the first part; the stream's parameters may
    // already be those of a later part that the probe reached.
    int rate = Codec->sample_rate, channels = Codec->ch_layout.nb_channels;
    ReadFirstFrameFormat(rate, channels);
    if (rate <= 0 || channels <= 0) return false;
    const AVSampleFormat decoded = av_get_packed_sample_fmt(FirstFormat >= 0 ? AVSampleFormat(FirstFormat)
                                                                              : Codec->sample_fmt);
    const AVCodecDescriptor* d = avcodec_descriptor_get(Codec->codec_id);
    const bool lossy = d && (d->props & AV_CODEC_PROP_LOSSY);
    int bits = FirstBits > 0 ? FirstBits : Codec->bits_per_raw_sample;
    if (!OpenDecoder()) return false;

    Rate = uint32_t(rate);
    Eight = Codec->codec_id == AV_CODEC_ID_PCM_U8;
    OutFormat = Eight ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    Sample = Eight ? TSampleFormat::U8 : TSampleFormat::S16;
    OutChannels = channels == 1 ? 1 : 2;
    if (sourceFormat) {
      if (channels <= kMostChannels) {
        OutChannels = channels;
        if (FirstLayout.order == AV_CHANNEL_ORDER_NATIVE && FirstLayout.nb_channels == channels)
          OutLayout = FirstLayout.u.mask;
      }
      if (!Eight && !lossy && decoded == AV_SAMPLE_FMT_S32) {
        OutFormat = AV_SAMPLE_FMT_S32;
        Sample = TSampleFormat::S32;
        Bits = bits > 16 && bits < 32 ? bits : 32;
      } else if (!Eight && !lossy && (decoded == AV_SAMPLE_FMT_FLT || decoded == AV_SAMPLE_FMT_DBL)) {
        OutFormat = AV_SAMPLE_FMT_FLT;
        Sample = TSampleFormat::F32;
      }
    }
    if (!OutLayout) OutLayout = DefaultLayout(OutChannels);
    BytesPerFrame = Format().FrameBytes();

    TotalFrames = EstimatedFrames();
    if (TrimHere && std::strcmp(Container->iformat->name, "ogg") == 0) {
      Links = VorbisLinks(Io.File);
      if (!Links.empty()) {
        TotalFrames = 0;
        for (const TVorbisLink& link : Links)
          if (link.Rate > 0) TotalFrames += av_rescale(link.Length, Rate, link.Rate);
      }
    }
    StatedFrames = StatedLength();
    // FFmpeg's ASF demuxer states no length for a cut file; the header's own file size tells.
    if (std::strcmp(Container->iformat->name, "asf") == 0) {
      TWMAfile header;
      ShorterThanHeader = header.Load(Io.File) && header.StatedFileSize() > Io.File.Size();
    }
    if (exactLength && !ExactFromContainer()) {
      int64_t scanned = ScanFrames();
      if (scanned > 0) TotalFrames = scanned;
      if (!OpenDecoder()) return false;
    }
    return true;
  }

private:
  // The demuxer and decoder, reading the file from its start. Opened afresh
  // instead of sought back to the start: a seek loses what the first packets
  // tell the decoder (an Ogg Opus stream's pre-skip), and the output would
  // begin with samples no player plays.
  bool OpenDecoder() {
    CloseDecoder();
    Io.Pos = 0;
    constexpr int kAvioBuffer = 65536;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    if (!buffer) return false;
    Avio = avio_alloc_context(buffer, kAvioBuffer, 0, &Io, &TAvioFile::Read, nullptr, &TAvioFile::Seek);
    if (!Avio) {
      av_free(buffer);
      return false;
    }
    Container = avformat_alloc_context();
    if (!Container) return false;
    Container->pb = Avio;
    Container->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (Strict) Container->error_recognition = kStrictErrors;
    AVDictionary* opts = nullptr;
    // Only the file itself is read: a crafted file must not make the demuxer
    // open network addresses or other files.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // "mov" is the MP4 demuxer (AAC, ALAC); it follows no external references by default.
    av_dict_set(&opts, "format_whitelist", "wav,w64,mp3,ogg,asf,aiff,flac,mov", 0);
    int err = avformat_open_input(&Container, Path.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) return false;
    if (avformat_find_stream_info(Container, nullptr) < 0) return false;
    StreamIndex = av_find_best_stream(Container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (StreamIndex < 0) return false;
    AVStream* st = Container->streams[StreamIndex];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return false;
    Codec = avcodec_alloc_context3(dec);
    if (!Codec || avcodec_parameters_to_context(Codec, st->codecpar) < 0) return false;
    Codec->pkt_timebase = st->time_base;
    if (Strict) Codec->err_recognition = kStrictErrors;
    // FFmpeg's Vorbis decoder makes no samples of a stream's first packet, which
    // the demuxer counts, so its own trimming misplaces the start and the end
    // (real samples cut off, or padding left on); the stream is trimmed here
    // instead, by the granule positions of its pages (Links, KeptOfFrame).
    TrimHere = Codec->codec_id == AV_CODEC_ID_VORBIS;
    if (TrimHere) Codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    DroppedFrames = 0;
    LinkIndex = 0;
    LinkPos = 0;
    NextPart = false;
    if (HeldPacket) av_packet_unref(HeldPacket);
    Sought = false;
    return avcodec_open2(Codec, dec, nullptr) >= 0;
  }

  void CloseDecoder() {
    avcodec_free_context(&Codec);
    avformat_close_input(&Container);
    if (Avio) av_freep(&Avio->buffer);
    avio_context_free(&Avio);
  }

public:

  bool CutShort() const override {
    if (!AtEnd) return false;
    if (Failed || ReadError || Io.ReadFailed || ShorterThanHeader) return true;
    // Compressed sources state their length with the encoder's delay and padding.
    const bool pcm = Codec->codec_id >= AV_CODEC_ID_PCM_S16LE && Codec->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    const int64_t tolerance = pcm ? 0 : Rate / 10;
    // The stated length counts the samples the packets tell the decoder to drop
    // (an MP3's encoder delay and padding); what was decoded does not.
    return StatedFrames > 0 && int64_t(Pos / BytesPerFrame) + tolerance < StatedFrames - DroppedFrames;
  }

  uint64_t Length() const override { return uint64_t(TotalFrames) * BytesPerFrame; }
  uint32_t SampleRate() const override { return Rate; }
  int Channels() const override { return OutChannels; }
  TPcmFormat Format() const override { return TPcmFormat{Rate, OutChannels, OutLayout, Sample, Bits}; }
  bool EightBit() const override { return Eight; }
  uint64_t Position() const override { return Pos; }

  int64_t Read(uint8_t* buf, uint32_t len) override {
    len -= len % BytesPerFrame;
    uint32_t done = 0;
    while (done < len) {
      if (PendingOff < Pending.size()) {
        size_t n = std::min<size_t>(len - done, Pending.size() - PendingOff);
        std::memcpy(buf + done, Pending.data() + PendingOff, n);
        PendingOff += n;
        done += uint32_t(n);
        continue;
      }
      if (!DecodeMore()) break;
    }
    if (done == 0) AtEnd = true;
    if (done == 0 && Failed) return -1;
    Pos += done;
    return done;
  }

  bool Seek(uint64_t pos) override {
    if (!Container || !Codec) return false;
    int64_t targetFrame = int64_t(pos / BytesPerFrame);
    // Back to the start (a player playing an item again): decoded as the first
    // time, from a fresh decoder, so that the start and the end are trimmed as
    // then. A seek would lose what the first packets tell (an Ogg Vorbis
    // stream's end at its last granule position, an Opus pre-skip). Near the
    // start of a Vorbis stream, whose times FFmpeg misplaces where the first
    // audio page is also the last, the samples before the target are decoded
    // and dropped instead of sought.
    if (pos == 0 || (TrimHere && targetFrame < int64_t(Rate) * kDecodedSeekSeconds)) return Restart(targetFrame);
    AVStream* st = Container->streams[StreamIndex];
    int64_t ts = av_rescale_q(targetFrame, AVRational{1, int(Rate)}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
    if (av_seek_frame(Container, StreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(Codec);
    Pending.clear();
    PendingOff = 0;
    // Samples the resampler holds belong to the old position.
    swr_free(&Swr);
    Drained = Flushing = Failed = AtEnd = false;
    // Decode up to the wanted sample: frames carry their time stamps.
    SkipToFrame = targetFrame;
    Pos = uint64_t(targetFrame) * BytesPerFrame;
    Sought = true;
    return true;
  }

private:
  static constexpr int kDecodedSeekSeconds = 30;

  // Decodes from the start again, dropping the first `frames` sample frames.
  bool Restart(int64_t frames) {
    Pending.clear();
    PendingOff = 0;
    swr_free(&Swr);
    Drained = Flushing = Failed = AtEnd = false;
    SkipToFrame = -1;
    Pos = 0;
    if (!OpenDecoder()) {
      Failed = true;
      return false;
    }
    for (uint64_t left = uint64_t(frames) * BytesPerFrame; left > 0;) {
      if (PendingOff == Pending.size() && !DecodeMore()) break;
      const size_t n = size_t(std::min<uint64_t>(left, Pending.size() - PendingOff));
      PendingOff += n;
      Pos += n;
      left -= n;
    }
    return !Failed;
  }

  // Duration the container states, in sample frames.
  int64_t EstimatedFrames() const {
    AVStream* st = Container->streams[StreamIndex];
    if (st->duration > 0) return av_rescale_q(st->duration, st->time_base, AVRational{1, int(Rate)});
    if (Container->duration > 0) return av_rescale(Container->duration, Rate, AV_TIME_BASE);
    return 0;
  }

  // The length a header states, in sample frames, against which the end of the
  // data is checked; 0 when the source states none (an estimate, an Ogg stream
  // whose length is its last page, a WAV whose data size is left open).
  int64_t StatedLength() {
    if (std::strcmp(Container->iformat->name, "wav") == 0) {
      int64_t bytes = WavStatedDataBytes(Io.File);
      return bytes > 0 && Codec->block_align > 0 ? bytes / Codec->block_align : 0;
    }
    if (std::strcmp(Container->iformat->name, "ogg") == 0) return 0;
    return Container->duration_estimation_method == AVFMT_DURATION_FROM_STREAM ? EstimatedFrames() : 0;
  }

  // PCM, Ogg and FLAC (its STREAMINFO counts the samples) state their exact
  // length; the others are estimates.
  bool ExactFromContainer() const {
    const AVCodecDescriptor* d = avcodec_descriptor_get(Codec->codec_id);
    bool pcm = Codec->codec_id >= AV_CODEC_ID_PCM_S16LE && Codec->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    const char* container = Container->iformat->name;
    return (pcm || std::strcmp(container, "ogg") == 0 || std::strcmp(container, "flac") == 0) && d &&
           TotalFrames > 0;
  }

  // Samples a packet tells the decoder to leave out, at its start and its end.
  static int64_t SamplesToDrop(const AVPacket* packet) {
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!skip || size < 8) return 0;
    return int64_t(GetU32LE(skip)) + int64_t(GetU32LE(skip + 4));
  }

  // Sums packet durations without decoding, less the samples the decoder drops
  // (encoder delay and padding).
  int64_t ScanFrames() {
    AVStream* st = Container->streams[StreamIndex];
    int64_t total = 0;
    while (av_read_frame(Container, Packet) >= 0) {
      if (Packet->stream_index == StreamIndex) {
        total += Packet->duration;
        total -= av_rescale_q(SamplesToDrop(Packet), AVRational{1, int(Rate)}, st->time_base);
      }
      av_packet_unref(Packet);
    }
    return total > 0 ? av_rescale_q(total, st->time_base, AVRational{1, int(Rate)}) : 0;
  }

  // Rate and channel count of the first frame that decodes; false when none does.
  bool ReadFirstFrameFormat(int& rate, int& channels) {
    bool found = false;
    while (!found && av_read_frame(Container, Packet) >= 0) {
      if (Packet->stream_index == StreamIndex && avcodec_send_packet(Codec, Packet) >= 0 &&
          avcodec_receive_frame(Codec, Frame) == 0) {
        found = FrameRate() > 0 && Frame->ch_layout.nb_channels > 0;
        if (found) {
          rate = FrameRate();
          channels = Frame->ch_layout.nb_channels;
          FirstFormat = Frame->format;
          FirstBits = Codec->bits_per_raw_sample;
          av_channel_layout_uninit(&FirstLayout);
          av_channel_layout_copy(&FirstLayout, &Frame->ch_layout);
        }
        av_frame_unref(Frame);
      }
      av_packet_unref(Packet);
    }
    return found;
  }

  // The decoder's rate is that of the frame just decoded: the first frame after a
  // change of rate still bears the old one in its own field.
  int FrameRate() const { return Codec->sample_rate > 0 ? Codec->sample_rate : Frame->sample_rate; }

  // A resampler from the frame's format to the first part's. A frame in another
  // format than the last (joined files, a chained Ogg stream) gets a new one,
  // after the samples the old one still holds.
  bool EnsureResampler() {
    AVChannelLayout in{};
    if (av_channel_layout_copy(&in, &Frame->ch_layout) < 0 || in.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, Frame->ch_layout.nb_channels);
    if (Swr && FrameRate() == InRate && Frame->format == InFormat &&
        av_channel_layout_compare(&in, &InLayout) == 0) {
      av_channel_layout_uninit(&in);
      return true;
    }
    if (Swr) Drain();
    swr_free(&Swr);
    av_channel_layout_uninit(&InLayout);
    InLayout = in;
    InRate = FrameRate();
    InFormat = Frame->format;
    if (in.nb_channels <= 0 || InRate <= 0) return false;
    AVChannelLayout out{};
    if (av_channel_layout_from_mask(&out, OutLayout) < 0 || out.nb_channels != OutChannels) {
      av_channel_layout_uninit(&out);
      av_channel_layout_default(&out, OutChannels);
    }
    int err = swr_alloc_set_opts2(&Swr, &out, OutFormat, Rate, &InLayout, AVSampleFormat(InFormat), InRate, 0,
                                  nullptr);
    av_channel_layout_uninit(&out);
    if (err < 0 || swr_init(Swr) < 0) {
      swr_free(&Swr);
      return false;
    }
    return true;
  }

  // Appends what the resampler still holds to Pending.
  void Drain() {
    int n = Swr ? swr_get_out_samples(Swr, 0) : 0;
    if (n <= 0) return;
    size_t base = Pending.size();
    Pending.resize(base + size_t(n) * BytesPerFrame);
    uint8_t* out[1] = {Pending.data() + base};
    int got = swr_convert(Swr, out, n, nullptr, 0);
    Pending.resize(base + size_t(std::max(got, 0)) * BytesPerFrame);
  }

  // Appends the next decoded frame to Pending; false at the end or on error.
  bool DecodeMore() {
    Pending.clear();
    PendingOff = 0;
    // A decoder that could not be opened again after a restart.
    if (!Codec || !Container) {
      Failed = true;
      return false;
    }
    while (true) {
      int r = avcodec_receive_frame(Codec, Frame);
      if (r == 0) {
        bool ok = Convert();
        av_frame_unref(Frame);
        if (!ok) return false;
        if (!Pending.empty()) return true;
        continue;
      }
      if (r == AVERROR_EOF) {
        if (NextPart) {
          if (!StartNextPart()) {
            Failed = true;
            return false;
          }
          continue;
        }
        if (Drained) return false;
        Drained = true;
        Drain();
        return !Pending.empty();
      }
      if (r != AVERROR(EAGAIN)) {
        Failed = true;
        return false;
      }
      if (Flushing) return false;
      int rr = av_read_frame(Container, Packet);
      if (rr < 0) {
        if (rr != AVERROR_EOF) ReadError = true;
        Flushing = true;
        avcodec_send_packet(Codec, nullptr);
        continue;
      }
      if (Packet->stream_index == StreamIndex && TrimHere && !Sought && LinkIndex + 1 < Links.size() &&
          Packet->pos >= Links[LinkIndex + 1].Start) {
        // The first packet of the next part of a chain. FFmpeg's decoder would
        // go on with the last part's headers and blocks, and give the new
        // part's first packet samples; the part is decoded afresh instead,
        // once the decoder has given all it holds.
        av_packet_move_ref(HeldPacket, Packet);
        NextPart = true;
        avcodec_send_packet(Codec, nullptr);
        continue;
      }
      if (Packet->stream_index == StreamIndex) {
        DroppedFrames += SamplesToDrop(Packet);
        int s = avcodec_send_packet(Codec, Packet);
        // A damaged packet is skipped, as players do; the stream goes on.
        (void)s;
      }
      av_packet_unref(Packet);
    }
  }

  bool Convert() {
    if (!EnsureResampler()) {
      Failed = true;
      return false;
    }
    int first = 0, count = Frame->nb_samples;
    if (TrimHere && !Sought && !Links.empty()) KeptOfFrame(first, count);
    if (count <= 0) return true;
    const AVSampleFormat format = AVSampleFormat(Frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = Frame->ch_layout.nb_channels;
    const size_t step = size_t(av_get_bytes_per_sample(format)) * size_t(planar ? 1 : channels);
    std::vector<const uint8_t*> in(size_t(planar ? channels : 1));
    for (size_t i = 0; i < in.size(); ++i) in[i] = Frame->extended_data[i] + size_t(first) * step;
    const size_t base = Pending.size();
    int outSamples = swr_get_out_samples(Swr, count);
    if (outSamples <= 0) return true;
    Pending.resize(base + size_t(outSamples) * BytesPerFrame);
    uint8_t* out[1] = {Pending.data() + base};
    int got = swr_convert(Swr, out, outSamples, in.data(), count);
    if (got < 0) {
      Failed = true;
      return false;
    }
    Pending.resize(base + size_t(got) * BytesPerFrame);
    if (TrimHere && Sought) TrimEndAfterJump(base, got);
    if (SkipToFrame >= 0) {
      int64_t frameStart = Frame->best_effort_timestamp;
      if (frameStart != AV_NOPTS_VALUE) {
        AVStream* st = Container->streams[StreamIndex];
        int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        int64_t first = av_rescale_q(frameStart - start, st->time_base, AVRational{1, int(Rate)});
        int64_t drop = std::clamp<int64_t>(SkipToFrame - first, 0, got);
        // What a new resampler drained lies before this frame, so before the target.
        if (drop >= got && first + got <= SkipToFrame) {
          Pending.clear();
          return true;
        }
        PendingOff = base + size_t(drop) * BytesPerFrame;
      }
      SkipToFrame = -1;
    }
    return true;
  }

  // A decoder for the next part of a chain, from its own headers, given the
  // packet held back for it.
  bool StartNextPart() {
    NextPart = false;
    ++LinkIndex;
    LinkPos = 0;
    const std::vector<uint8_t>& headers = Links[LinkIndex].Headers;
    avcodec_free_context(&Codec);
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_VORBIS);
    Codec = dec ? avcodec_alloc_context3(dec) : nullptr;
    if (!Codec) return false;
    Codec->pkt_timebase = Container->streams[StreamIndex]->time_base;
    Codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    Codec->extradata = static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!Codec->extradata) return false;
    std::memcpy(Codec->extradata, headers.data(), headers.size());
    Codec->extradata_size = int(headers.size());
    if (avcodec_open2(Codec, dec, nullptr) < 0) return false;
    avcodec_send_packet(Codec, HeldPacket);
    av_packet_unref(HeldPacket);
    return true;
  }

  // The samples of the frame just decoded that the stream keeps: those within
  // its part's start and length (Links), counted in the part's own samples.
  void KeptOfFrame(int& first, int& count) {
    const int64_t n = Frame->nb_samples;
    const TVorbisLink& link = Links[LinkIndex];
    const int64_t from = std::max(link.Skip, LinkPos), to = std::min(link.Skip + link.Length, LinkPos + n);
    first = int(std::clamp<int64_t>(from - LinkPos, 0, n));
    count = int(std::clamp<int64_t>(to - from, 0, n - first));
    LinkPos += n;
  }

  // After a jump the output keeps to the frames' times (Seek), so the last
  // frame ends where its time plus its samples less the padding say.
  void TrimEndAfterJump(size_t base, int& got) {
    const AVFrameSideData* side = av_frame_get_side_data(Frame, AV_FRAME_DATA_SKIP_SAMPLES);
    if (!side || side->size < 8 || FrameRate() != int(Rate) || Frame->pts == AV_NOPTS_VALUE) return;
    const int64_t discard = GetU32LE(side->data + 4);
    got = int(std::clamp<int64_t>(got - discard, 0, got));
    Pending.resize(base + size_t(got) * BytesPerFrame);
  }

  TAvioFile Io;
  std::string Path;
  AVIOContext* Avio = nullptr;
  AVFormatContext* Container = nullptr;
  AVCodecContext* Codec = nullptr;
  SwrContext* Swr = nullptr;
  AVChannelLayout InLayout{};  // what Swr takes
  int InRate = 0, InFormat = -1;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  int StreamIndex = -1;
  uint32_t Rate = 0;
  int OutChannels = 2;
  uint64_t OutLayout = 0;
  TSampleFormat Sample = TSampleFormat::S16;
  int Bits = 0;
  // What the first decoded frame was: its sample format, bits and channels.
  int FirstFormat = -1, FirstBits = 0;
  AVChannelLayout FirstLayout{};
  bool Eight = false;
  AVSampleFormat OutFormat = AV_SAMPLE_FMT_S16;
  int BytesPerFrame = 4;
  int64_t TotalFrames = 0;
  int64_t StatedFrames = 0;
  std::vector<uint8_t> Pending;
  size_t PendingOff = 0;
  uint64_t Pos = 0;
  int64_t SkipToFrame = -1;
  // Trimming done here rather than by FFmpeg: by the parts' lengths from the
  // start, by the padding the last packet declares after a jump.
  bool TrimHere = false, Sought = false;
  std::vector<TVorbisLink> Links;
  // The part being decoded, and the samples of it decoded so far.
  size_t LinkIndex = 0;
  int64_t LinkPos = 0;
  // A chain's next part waits for the decoder to give what it holds, with its
  // first packet held back.
  bool NextPart = false;
  AVPacket* HeldPacket = nullptr;
  // Samples the packets read so far told the decoder to drop.
  int64_t DroppedFrames = 0;
  bool Flushing = false, Drained = false, Failed = false;
  bool AtEnd = false;       // Read has given all there is
  bool ReadError = false;   // the demuxer stopped on an error, not at the end
  bool ShorterThanHeader = false;  // the file ends before the size its header states
};

}  // namespace

HSTREAM RegisterStream(std::unique_ptr<TDecodeStream> stream) {
  std::lock_guard<std::mutex> guard(StreamsLock);
  HSTREAM h = nextHandle++;
  if (nextHandle == 0) nextHandle = 1;
  Streams()[h] = std::move(stream);
  return h;
}

std::shared_ptr<TDecodeStream> StreamOf(HSTREAM handle) {
  std::lock_guard<std::mutex> guard(StreamsLock);
  auto it = Streams().find(handle);
  return it == Streams().end() ? nullptr : it->second;
}

TPcmFormat StreamFormat(HSTREAM handle) {
  auto s = StreamOf(handle);
  return s ? s->Format() : TPcmFormat{0, 0, 0, TSampleFormat::S16};
}

uint64_t StreamLengthFrames(HSTREAM handle) {
  auto s = StreamOf(handle);
  return s ? s->Length() / uint64_t(s->Format().FrameBytes()) : 0;
}

uint64_t StreamPositionFrames(HSTREAM handle) {
  auto s = StreamOf(handle);
  if (!s) return 0;
  // Through the output: a playing stream is read on its thread, under its lock.
  const uint64_t bytes = BASS_ChannelGetPosition(handle);
  return bytes == uint64_t(-1) ? 0 : bytes / uint64_t(s->Format().FrameBytes());
}

bool StreamSetPositionFrames(HSTREAM handle, uint64_t frame) {
  auto s = StreamOf(handle);
  return s && BASS_ChannelSetPosition(handle, frame * uint64_t(s->Format().FrameBytes()));
}

void QuietDecoderLog() {
  static bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

std::unique_ptr<TDecodeStream> OpenDecodedFile(const std::string& path, bool sourceFormat) {
  QuietDecoderLog();
  if (auto flac = OpenFlacStream(path, sourceFormat)) return flac;
  auto s = std::make_unique<TFileStream>();
  if (!s->Open(path.c_str(), true, sourceFormat)) return nullptr;
  return s;
}

bool DecodesStrictly(const std::string& path) {
  QuietDecoderLog();
  TFileStream s;
  s.Strict = true;
  if (!s.Open(path.c_str(), false, false)) return false;
  uint8_t pcm[16384];
  return s.Read(pcm, sizeof pcm) > 0;
}

HSTREAM BASS_StreamCreateFile(bool mem, const char* file, uint64_t, uint64_t, uint32_t flags) {
  QuietDecoderLog();
  if (mem || !file || !*file) return 0;
  if (auto flac = OpenFlacStream(file, (flags & BASS_STREAM_SOURCEFORMAT) != 0)) return RegisterStream(std::move(flac));
  auto s = std::make_unique<TFileStream>();
  if (!s->Open(file, (flags & BASS_STREAM_PRESCAN) != 0, (flags & BASS_STREAM_SOURCEFORMAT) != 0)) return 0;
  return RegisterStream(std::move(s));
}

bool BASS_StreamFree(HSTREAM handle) {
  // The output must let go of the stream before it is destroyed.
  StopPlaying(handle);
  std::shared_ptr<TDecodeStream> stream;
  {
    std::lock_guard<std::mutex> guard(StreamsLock);
    auto it = Streams().find(handle);
    if (it == Streams().end()) return false;
    stream = std::move(it->second);
    Streams().erase(it);
  }
  // Closing the decoder happens outside the lock: other threads go on meanwhile.
  return true;
}

uint64_t BASS_StreamGetLength(HSTREAM handle) {
  auto s = StreamOf(handle);
  return s ? s->Length() : uint64_t(-1);
}

uint32_t BASS_ChannelGetFlags(HSTREAM handle) {
  auto s = StreamOf(handle);
  if (!s) return 0;
  return (s->Channels() == 1 ? BASS_SAMPLE_MONO : 0) | (s->EightBit() ? BASS_SAMPLE_8BITS : 0);
}

bool BASS_ChannelGetAttributes(HSTREAM handle, uint32_t* freq, uint32_t* volume, int* pan) {
  auto s = StreamOf(handle);
  if (!s) return false;
  if (freq) *freq = s->SampleRate();
  if (volume) *volume = 100;
  if (pan) *pan = 0;
  return true;
}

bool StreamCutShort(HSTREAM handle) {
  auto s = StreamOf(handle);
  return s && s->CutShort();
}

int64_t WavStatedDataBytes(TByteSource& file) {
  TRiffChunks chunks(file, "WAVE", file.Size());
  for (TRiffChunk chunk; chunks.Next(chunk);)
    if (chunk.Is("data")) return chunk.Size == 0xFFFFFFFFu ? 0 : int64_t(chunk.Size);
  return -1;
}

int32_t BASS_ChannelGetData(HSTREAM handle, void* buffer, uint32_t length) {
  auto s = StreamOf(handle);
  if (!s || !buffer) return -1;
  int64_t n = s->Read(static_cast<uint8_t*>(buffer), length);
  return n > 0 ? int32_t(n) : -1;
}
