#include "audio/Bass.h"
#include "audio/BassOutput.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

std::map<HSTREAM, std::unique_ptr<TDecodeStream>>& Streams() {
  static std::map<HSTREAM, std::unique_ptr<TDecodeStream>> streams;
  return streams;
}
HSTREAM nextHandle = 1;

// A file decoded by FFmpeg to interleaved s16 (u8 for 8-bit PCM), at most stereo.
class TFileStream : public TDecodeStream {
public:
  ~TFileStream() override {
    av_packet_free(&Packet);
    av_frame_free(&Frame);
    swr_free(&Swr);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
  }

  bool Open(const char* path, bool exactLength) {
    AVDictionary* opts = nullptr;
    // Only the file itself is read: a crafted file must not make the demuxer
    // open network addresses or other files.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", "wav,w64,mp3,ogg,asf,aiff,flac", 0);
    int err = avformat_open_input(&Format, path, nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) return false;
    if (avformat_find_stream_info(Format, nullptr) < 0) return false;
    StreamIndex = av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (StreamIndex < 0) return false;
    AVStream* st = Format->streams[StreamIndex];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return false;
    Codec = avcodec_alloc_context3(dec);
    if (!Codec || avcodec_parameters_to_context(Codec, st->codecpar) < 0) return false;
    Codec->pkt_timebase = st->time_base;
    if (avcodec_open2(Codec, dec, nullptr) < 0) return false;
    if (Codec->sample_rate <= 0 || Codec->ch_layout.nb_channels <= 0) return false;

    Rate = uint32_t(Codec->sample_rate);
    OutChannels = Codec->ch_layout.nb_channels == 1 ? 1 : 2;
    Eight = Codec->codec_id == AV_CODEC_ID_PCM_U8;
    OutFormat = Eight ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    BytesPerFrame = OutChannels * (Eight ? 1 : 2);
    Frame = av_frame_alloc();
    Packet = av_packet_alloc();
    if (!Frame || !Packet) return false;

    TotalFrames = EstimatedFrames();
    if (exactLength && !ExactFromContainer()) {
      int64_t scanned = ScanFrames();
      if (scanned > 0) TotalFrames = scanned;
    }
    return true;
  }

  uint64_t Length() const override { return uint64_t(TotalFrames) * BytesPerFrame; }
  uint32_t SampleRate() const override { return Rate; }
  int Channels() const override { return OutChannels; }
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
    if (done == 0 && Failed) return -1;
    Pos += done;
    return done;
  }

  bool Seek(uint64_t pos) override {
    int64_t targetFrame = int64_t(pos / BytesPerFrame);
    AVStream* st = Format->streams[StreamIndex];
    int64_t ts = av_rescale_q(targetFrame, AVRational{1, int(Rate)}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
    if (av_seek_frame(Format, StreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(Codec);
    Pending.clear();
    PendingOff = 0;
    Ended = Flushing = Failed = false;
    // Decode up to the wanted sample: frames carry their time stamps.
    SkipToFrame = targetFrame;
    Pos = uint64_t(targetFrame) * BytesPerFrame;
    return true;
  }

private:
  // Duration the container states, in sample frames.
  int64_t EstimatedFrames() const {
    AVStream* st = Format->streams[StreamIndex];
    if (st->duration > 0) return av_rescale_q(st->duration, st->time_base, AVRational{1, int(Rate)});
    if (Format->duration > 0) return av_rescale(Format->duration, Rate, AV_TIME_BASE);
    return 0;
  }

  // PCM and Ogg state their exact length; the others are estimates.
  bool ExactFromContainer() const {
    const AVCodecDescriptor* d = avcodec_descriptor_get(Codec->codec_id);
    bool pcm = Codec->codec_id >= AV_CODEC_ID_PCM_S16LE && Codec->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    return (pcm || std::strcmp(Format->iformat->name, "ogg") == 0) && d && TotalFrames > 0;
  }

  // Sums packet durations without decoding, less the samples the decoder drops
  // (encoder delay and padding), then rewinds.
  int64_t ScanFrames() {
    AVStream* st = Format->streams[StreamIndex];
    int64_t total = 0;
    while (av_read_frame(Format, Packet) >= 0) {
      if (Packet->stream_index == StreamIndex) {
        total += Packet->duration;
        size_t size = 0;
        const uint8_t* skip = av_packet_get_side_data(Packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip && size >= 8) {
          uint32_t start, end;
          std::memcpy(&start, skip, 4);
          std::memcpy(&end, skip + 4, 4);
          total -= av_rescale_q(int64_t(start) + end, AVRational{1, int(Rate)}, st->time_base);
        }
      }
      av_packet_unref(Packet);
    }
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (av_seek_frame(Format, StreamIndex, start, AVSEEK_FLAG_BACKWARD) < 0) {
      avio_seek(Format->pb, 0, SEEK_SET);
      avformat_flush(Format);
    }
    avcodec_flush_buffers(Codec);
    return total > 0 ? av_rescale_q(total, st->time_base, AVRational{1, int(Rate)}) : 0;
  }

  bool EnsureResampler() {
    if (Swr) return true;
    AVChannelLayout out;
    av_channel_layout_default(&out, OutChannels);
    AVChannelLayout in;
    if (av_channel_layout_copy(&in, &Frame->ch_layout) < 0 || in.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, Frame->ch_layout.nb_channels);
    int err = swr_alloc_set_opts2(&Swr, &out, OutFormat, Rate, &in, AVSampleFormat(Frame->format),
                                  Frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    return err >= 0 && swr_init(Swr) >= 0;
  }

  // Appends the next decoded frame to Pending; false at the end or on error.
  bool DecodeMore() {
    Pending.clear();
    PendingOff = 0;
    while (true) {
      int r = avcodec_receive_frame(Codec, Frame);
      if (r == 0) {
        bool ok = Convert();
        av_frame_unref(Frame);
        if (!ok) return false;
        if (!Pending.empty()) return true;
        continue;
      }
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) {
        Failed = true;
        return false;
      }
      if (Flushing) return false;
      int rr = av_read_frame(Format, Packet);
      if (rr < 0) {
        Flushing = true;
        avcodec_send_packet(Codec, nullptr);
        continue;
      }
      if (Packet->stream_index == StreamIndex) {
        int s = avcodec_send_packet(Codec, Packet);
        // A damaged packet is skipped, as players do; the stream goes on.
        (void)s;
      }
      av_packet_unref(Packet);
    }
  }

  bool Convert() {
    if (Frame->sample_rate != int(Rate) || !EnsureResampler()) {
      Failed = true;
      return false;
    }
    int outSamples = swr_get_out_samples(Swr, Frame->nb_samples);
    if (outSamples <= 0) return true;
    Pending.resize(size_t(outSamples) * BytesPerFrame);
    uint8_t* out[1] = {Pending.data()};
    int got = swr_convert(Swr, out, outSamples, const_cast<const uint8_t**>(Frame->extended_data),
                          Frame->nb_samples);
    if (got < 0) {
      Failed = true;
      return false;
    }
    Pending.resize(size_t(got) * BytesPerFrame);
    if (SkipToFrame >= 0) {
      int64_t frameStart = Frame->best_effort_timestamp;
      if (frameStart != AV_NOPTS_VALUE) {
        AVStream* st = Format->streams[StreamIndex];
        int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        int64_t first = av_rescale_q(frameStart - start, st->time_base, AVRational{1, int(Rate)});
        int64_t drop = std::clamp<int64_t>(SkipToFrame - first, 0, got);
        if (drop >= got && first + got <= SkipToFrame) {
          Pending.clear();
          return true;
        }
        PendingOff = size_t(drop) * BytesPerFrame;
      }
      SkipToFrame = -1;
    }
    return true;
  }

  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  SwrContext* Swr = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  int StreamIndex = -1;
  uint32_t Rate = 0;
  int OutChannels = 2;
  bool Eight = false;
  AVSampleFormat OutFormat = AV_SAMPLE_FMT_S16;
  int BytesPerFrame = 4;
  int64_t TotalFrames = 0;
  std::vector<uint8_t> Pending;
  size_t PendingOff = 0;
  uint64_t Pos = 0;
  int64_t SkipToFrame = -1;
  bool Ended = false, Flushing = false, Failed = false;
};

}  // namespace

HSTREAM RegisterStream(std::unique_ptr<TDecodeStream> stream) {
  HSTREAM h = nextHandle++;
  if (nextHandle == 0) nextHandle = 1;
  Streams()[h] = std::move(stream);
  return h;
}

TDecodeStream* StreamOf(HSTREAM handle) {
  auto it = Streams().find(handle);
  return it == Streams().end() ? nullptr : it->second.get();
}

void QuietDecoderLog() {
  static bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

HSTREAM BASS_StreamCreateFile(bool mem, const char* file, uint64_t, uint64_t, uint32_t flags) {
  QuietDecoderLog();
  if (mem || !file || !*file) return 0;
  auto s = std::make_unique<TFileStream>();
  if (!s->Open(file, (flags & BASS_STREAM_PRESCAN) != 0)) return 0;
  return RegisterStream(std::move(s));
}

bool BASS_StreamFree(HSTREAM handle) {
  // The output must let go of the stream before it is destroyed.
  StopPlaying(handle);
  return Streams().erase(handle) > 0;
}

uint64_t BASS_StreamGetLength(HSTREAM handle) {
  TDecodeStream* s = StreamOf(handle);
  return s ? s->Length() : uint64_t(-1);
}

uint32_t BASS_ChannelGetFlags(HSTREAM handle) {
  TDecodeStream* s = StreamOf(handle);
  if (!s) return 0;
  return (s->Channels() == 1 ? BASS_SAMPLE_MONO : 0) | (s->EightBit() ? BASS_SAMPLE_8BITS : 0);
}

bool BASS_ChannelGetAttributes(HSTREAM handle, uint32_t* freq, uint32_t* volume, int* pan) {
  TDecodeStream* s = StreamOf(handle);
  if (!s) return false;
  if (freq) *freq = s->SampleRate();
  if (volume) *volume = 100;
  if (pan) *pan = 0;
  return true;
}

int32_t BASS_ChannelGetData(HSTREAM handle, void* buffer, uint32_t length) {
  TDecodeStream* s = StreamOf(handle);
  if (!s || !buffer) return -1;
  int64_t n = s->Read(static_cast<uint8_t*>(buffer), length);
  return n > 0 ? int32_t(n) : -1;
}
