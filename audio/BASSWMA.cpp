// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/BASSWMA.h"

#include "audio/AvEncoder.h"
#include "audio/FdOutput.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tags/AsfGuids.h"
#include "tags/ByteSource.h"
#include "audio/Resample.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

// FFmpeg's asf demuxer and wma decoders read WMA like any other file; a file
// they cannot decode (a protected one among them) gives 0.
HSTREAM BASS_WMA_StreamCreateFile(bool mem, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags) {
  return BASS_StreamCreateFile(mem, file, offset, length, flags);
}

namespace {

// ---- Offered bit rates ---------------------------------------------------------
// Fixed lists per band of sample rates, as a Windows Media encoder offers them.
// Each rate is what the file grows by, container included (see Packing), so the
// codec itself runs a little lower: wmav2 needs 24000 bit/s, which makes 32000
// the lowest rate offered. 256000 is the highest, since the WMA reader takes
// maximum bit rates below 320000 only. Every entry here is encoded by the tests.

constexpr uint32_t kRates48Stereo[] = {32000, 48000, 64000, 80000, 96000, 128000, 160000, 192000, 256000, 0};
constexpr uint32_t kRates48Mono[] = {32000, 48000, 64000, 80000, 96000, 128000, 160000, 0};
constexpr uint32_t kRates32Stereo[] = {32000, 40000, 48000, 64000, 80000, 96000, 128000, 160000, 0};
constexpr uint32_t kRates32Mono[] = {32000, 40000, 48000, 64000, 80000, 0};
constexpr uint32_t kRates22Stereo[] = {32000, 40000, 48000, 64000, 80000, 0};
constexpr uint32_t kRates22Mono[] = {32000, 40000, 48000, 0};
constexpr uint32_t kRates16Stereo[] = {32000, 40000, 48000, 0};
constexpr uint32_t kRates16Mono[] = {32000, 40000, 0};
constexpr uint32_t kRates8Stereo[] = {32000, 40000, 0};
constexpr uint32_t kRates8Mono[] = {32000, 0};

constexpr uint32_t kMinWmaRate = 8000, kMaxWmaRate = 48000;
constexpr uint32_t kMinWmaBitRate = 24000;

uint32_t EncodableRate(uint32_t freq) { return std::clamp(freq, kMinWmaRate, kMaxWmaRate); }

// ---- Packing ----------------------------------------------------------------------
// The asf muxer puts whole frames into packets of a fixed size, each frame behind
// a 17-byte payload header, each packet behind a 12-byte header, and pads what a
// packet cannot fill. Its default 3200-byte packets hold one or two large frames
// and waste up to 40 % of the file. Packets sized to hold a whole number of
// frames, about a tenth of a second of them, need no padding (the last one,
// padded, stays short); and the codec runs at
// the rate that leaves room for the headers, so that the file grows at the rate
// chosen, the rate the header then states as the file's maximum. (Measured on
// FFmpeg 5.1; other header sizes leave the file valid, only its size further off.)

constexpr int kPayloadHeader = 17, kPacketHeader = 12;
constexpr int kMinPacket = 100, kMaxPacket = 65536, kMaxPayloads = 63;

struct TPacking {
  int64_t CodecRate;  // bit/s given to wmav2
  int FramesPerPacket;
};

TPacking PackingFor(uint32_t fileRate, int sampleRate, int frameLength) {
  const double framesPerSecond = double(sampleRate) / frameLength;
  TPacking p;
  p.FramesPerPacket = std::clamp(int(framesPerSecond / 10), 1, kMaxPayloads);
  const double onDisk = fileRate / 8.0 / framesPerSecond;  // bytes a frame may take in the file
  const int64_t block = int64_t(onDisk - kPayloadHeader - double(kPacketHeader) / p.FramesPerPacket);
  // The encoder's frame is bit_rate * frame length / (sample rate * 8) bytes, rounded down.
  p.CodecRate = (block * 8 * sampleRate + frameLength - 1) / frameLength;
  return p;
}

int PacketSizeFor(int blockAlign, int framesPerPacket) {
  int n = framesPerPacket;
  while (n > 1 && kPacketHeader + n * (blockAlign + kPayloadHeader) > kMaxPacket) --n;
  return std::clamp(kPacketHeader + n * (blockAlign + kPayloadHeader), kMinPacket, kMaxPacket);
}

// ---- ASF header patch ------------------------------------------------------------
// The asf muxer fills the Content Description object (title, author, copyright,
// description, rating) from title and author only, so the description is put in
// afterwards. Layout: Header Object = GUID(16) size(8) count(4) reserved(2), then
// objects of GUID(16) size(8) payload. Content Description payload: five 16-bit
// byte lengths, then five UTF-16LE texts with their terminating zero.

constexpr uint64_t kMaxHeaderSize = 16u << 20;

// UTF-16LE with its terminating zero; empty text gives no bytes.
std::vector<uint8_t> Utf16Field(const std::string& utf8) {
  std::vector<uint8_t> out;
  if (utf8.empty()) return out;
  std::u16string text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdU16String();
  text.resize(std::min<size_t>(text.size(), 32766));
  for (char16_t c : text) AppendLE(out, c, 2);
  AppendLE(out, 0, 2);
  return out;
}

// Moves the bytes [from, size) to `to` inside the file, in blocks, in the order
// that never overwrites a byte before it was moved.
bool MoveTail(int fd, uint64_t from, uint64_t to, uint64_t size) {
  std::vector<uint8_t> block(1 << 16);
  const uint64_t length = size - from;
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min<uint64_t>(block.size(), length - done);
    // Moving up: from the end backwards; moving down: from the start forwards.
    const uint64_t offset = to > from ? length - done - n : done;
    if (!ReadFdAt(fd, from + offset, block.data(), size_t(n)) || !WriteFdAt(fd, to + offset, block.data(), size_t(n)))
      return false;
    done += n;
  }
  return true;
}

// What the header patch adds to the header the muxer wrote.
struct THeaderPatch {
  bool Describe = false;  // rebuild the Content Description with these three
  std::string Title, Author, Description;
  // Attributes beyond the muxer's, repeated names kept: Unicode strings in the
  // Extended Content Description object.
  std::vector<std::pair<std::string, std::string>> Attributes;
  // The values of WM/Picture attributes (WmaPictureValue), in a Metadata Library
  // object, whose values take 32-bit sizes, inside the Header Extension object.
  std::vector<std::vector<uint8_t>> Pictures;
  bool Empty() const { return !Describe && Attributes.empty() && Pictures.empty(); }
};

// Header Extension object: GUID, size (8), a reserved GUID, a reserved 16-bit 6,
// the size of its data (4), then objects. Metadata Library object: GUID, size
// (8), a 16-bit count of records; each: language index, stream number, name
// length in bytes, data type (0 Unicode, 1 bytes), data length (4), the UTF-16LE
// name with its terminating zero, the data.
constexpr uint8_t kHeaderExtensionGuid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kHeaderExtensionReserved[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kMetadataLibraryGuid[16] = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                              0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
// Extended Content Description: GUID, size (8), a 16-bit count; each entry: name
// length in bytes (2), the UTF-16LE name with its zero, value type (2), value
// length (2), the value.

std::vector<uint8_t> WithGuid(const uint8_t* guid, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> object(guid, guid + 16);
  AppendLE(object, 24 + payload.size(), 8);
  object.insert(object.end(), payload.begin(), payload.end());
  return object;
}

// The Extended Content Description `old` (or a new one) with the attributes added.
std::vector<uint8_t> ExtendedContent(const std::vector<uint8_t>& old,
                                     const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::vector<uint8_t> payload;
  uint64_t count = 0;
  if (old.size() >= 26) {
    count = GetLE(&old[24], 2);
    payload.assign(old.begin() + 26, old.end());
  }
  for (const auto& [name, value] : attributes) {
    const std::vector<uint8_t> n = Utf16Field(name), v = Utf16Field(value);
    if (n.empty() || v.empty() || count == 0xFFFF) continue;
    AppendLE(payload, n.size(), 2);
    payload.insert(payload.end(), n.begin(), n.end());
    AppendLE(payload, 0, 2);
    AppendLE(payload, v.size(), 2);
    payload.insert(payload.end(), v.begin(), v.end());
    ++count;
  }
  std::vector<uint8_t> counted;
  AppendLE(counted, count, 2);
  counted.insert(counted.end(), payload.begin(), payload.end());
  return WithGuid(kExtendedContentGuid, counted);
}

// The Header Extension `old` (or a new one) with a Metadata Library object of
// the pictures added to its objects.
std::vector<uint8_t> HeaderExtension(const std::vector<uint8_t>& old, const std::vector<std::vector<uint8_t>>& pictures) {
  std::vector<uint8_t> data;
  if (old.size() >= 46) data.assign(old.begin() + 46, old.end());
  const std::vector<uint8_t> name = Utf16Field("WM/Picture");
  std::vector<uint8_t> record;
  AppendLE(record, pictures.size(), 2);  // a record each
  for (const std::vector<uint8_t>& picture : pictures) {
    AppendLE(record, 0, 2);
    AppendLE(record, 0, 2);
    AppendLE(record, name.size(), 2);
    AppendLE(record, 1, 2);
    AppendLE(record, picture.size(), 4);
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), picture.begin(), picture.end());
  }
  const std::vector<uint8_t> library = WithGuid(kMetadataLibraryGuid, record);
  data.insert(data.end(), library.begin(), library.end());
  std::vector<uint8_t> payload(kHeaderExtensionReserved, kHeaderExtensionReserved + 16);
  AppendLE(payload, 6, 2);
  AppendLE(payload, data.size(), 4);
  payload.insert(payload.end(), data.begin(), data.end());
  return WithGuid(kHeaderExtensionGuid, payload);
}

// The Content Description holding the given texts, keeping the copyright and
// rating of `old`.
std::vector<uint8_t> ContentDescription(const std::vector<uint8_t>& old, const THeaderPatch& patch) {
  std::vector<uint8_t> copyright, rating;
  if (old.size() >= 34) {
    uint64_t lengths[5], total = 0;
    for (int i = 0; i < 5; ++i) total += lengths[i] = GetLE(&old[24 + 2 * i], 2);
    if (total <= old.size() - 34) {
      const uint8_t* text = &old[34] + lengths[0] + lengths[1];
      copyright.assign(text, text + lengths[2]);
      text += lengths[2] + lengths[3];
      rating.assign(text, text + lengths[4]);
    }
  }
  std::vector<uint8_t> texts[5] = {Utf16Field(patch.Title), Utf16Field(patch.Author), copyright,
                                   Utf16Field(patch.Description), rating};
  std::vector<uint8_t> payload;
  for (const auto& t : texts) AppendLE(payload, t.size(), 2);
  for (const auto& t : texts) payload.insert(payload.end(), t.begin(), t.end());
  return WithGuid(kContentDescriptionGuid, payload);
}

// Rebuilds the header with what `patch` adds, in place through the open output:
// the space for the larger header is claimed first, so a full disk leaves the
// finished file as it was.
bool PatchHeader(int fd, const THeaderPatch& patch) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const uint64_t fileSize = uint64_t(st.st_size);
  uint8_t top[30];
  if (fileSize < 30 || !ReadFdAt(fd, 0, top, 30) || std::memcmp(top, kHeaderGuid, 16) != 0) return false;
  const uint64_t headerSize = GetLE(top + 16, 8);
  if (headerSize < 30 || headerSize > fileSize || headerSize > kMaxHeaderSize) return false;
  std::vector<uint8_t> header(headerSize);
  if (!ReadFdAt(fd, 0, header.data(), header.size())) return false;

  std::vector<std::vector<uint8_t>> objects;
  for (uint64_t pos = 30; pos < headerSize;) {
    if (headerSize - pos < 24) return false;
    const uint64_t size = GetLE(&header[pos + 16], 8);
    if (size < 24 || size > headerSize - pos) return false;
    objects.emplace_back(header.begin() + std::ptrdiff_t(pos), header.begin() + std::ptrdiff_t(pos + size));
    pos += size;
  }
  // Each object the patch touches is replaced where it stands, or added after
  // the others.
  auto replace = [&](const uint8_t* guid, const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& make) {
    for (auto& object : objects)
      if (std::memcmp(object.data(), guid, 16) == 0) {
        object = make(object);
        return;
      }
    objects.push_back(make({}));
  };
  if (patch.Describe) replace(kContentDescriptionGuid, [&](const auto& old) { return ContentDescription(old, patch); });
  if (!patch.Attributes.empty())
    replace(kExtendedContentGuid, [&](const auto& old) { return ExtendedContent(old, patch.Attributes); });
  if (!patch.Pictures.empty())
    replace(kHeaderExtensionGuid, [&](const auto& old) { return HeaderExtension(old, patch.Pictures); });

  std::vector<uint8_t> newHeader(kHeaderGuid, kHeaderGuid + 16);
  uint64_t newHeaderSize = 30;
  for (const auto& object : objects) newHeaderSize += object.size();
  if (newHeaderSize > kMaxHeaderSize + (32u << 20)) return false;
  AppendLE(newHeader, newHeaderSize, 8);
  AppendLE(newHeader, objects.size(), 4);
  newHeader.push_back(header[28]);
  newHeader.push_back(header[29]);
  const uint64_t newFileSize = fileSize - headerSize + newHeaderSize;
  for (auto& object : objects) {
    if (std::memcmp(object.data(), kFilePropertiesGuid, 16) == 0 && object.size() >= 48)
      SetLE(&object[40], newFileSize, 8);
    newHeader.insert(newHeader.end(), object.begin(), object.end());
  }

  if (newFileSize > fileSize) {
    const int err = ::posix_fallocate(fd, off_t(fileSize), off_t(newFileSize - fileSize));
    if (err != 0) {
      // Whatever the failed claim added goes again.
      if (::ftruncate(fd, off_t(fileSize)) != 0) return false;
      return false;
    }
  }
  if (!MoveTail(fd, headerSize, newHeader.size(), fileSize) || !WriteFdAt(fd, 0, newHeader.data(), newHeader.size()))
    return false;
  return newFileSize >= fileSize || ::ftruncate(fd, off_t(newFileSize)) == 0;
}

// Sets the File Properties object's maximum bit rate (object offset 100): the
// rate the file really grows by, packet headers included.
bool PatchMaxBitRate(int fd, uint32_t bitrate) {
  uint8_t top[30];
  if (!ReadFdAt(fd, 0, top, sizeof top) || std::memcmp(top, kHeaderGuid, 16) != 0) return false;
  const uint64_t headerSize = GetLE(top + 16, 8);
  for (uint64_t pos = 30; pos + 24 <= headerSize;) {
    uint8_t object[24];
    if (!ReadFdAt(fd, pos, object, sizeof object)) return false;
    const uint64_t size = GetLE(object + 16, 8);
    if (size < 24 || size > headerSize - pos) return false;
    if (std::memcmp(object, kFilePropertiesGuid, 16) == 0 && size >= 104) {
      uint8_t rate[4];
      SetLE(rate, bitrate, 4);
      return WriteFdAt(fd, pos + 100, rate, sizeof rate);
    }
    pos += size;
  }
  return false;
}

// ---- The encoder -----------------------------------------------------------------

class TWmaEncoder {
public:
  ~TWmaEncoder() {
    Av.Free();
    if (Fd >= 0) ::close(Fd);
    av_dict_free(&Tags);
  }

  // Takes `fd` over: it is closed with the encoder whatever happens.
  bool Open(uint32_t freq, uint32_t flags, uint32_t bitrate, int fd) {
    Fd = fd;
    if (fd < 0 || freq == 0) return false;
    Channels = (flags & BASS_SAMPLE_MONO) ? 1 : 2;
    InRate = int(freq);
    OutRate = int(EncodableRate(freq));
    WaitForTags = (flags & BASS_WMA_ENCODE_TAGS) != 0;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec || !Av.OpenMuxer("asf")) return false;
    // No automatic encoder-settings entry in the header.
    Av.Format->flags |= AVFMT_FLAG_BITEXACT;
    // The first opening tells the frame length, which the packing needs.
    FileRate = std::max(bitrate, kMinWmaBitRate);
    if (!Av.OpenCodec(codec, OutRate, Channels, AV_SAMPLE_FMT_FLTP, FileRate)) return false;
    const TPacking packing = PackingFor(FileRate, OutRate, Av.Codec->frame_size);
    if (packing.CodecRate >= kMinWmaBitRate) {
      Av.CloseCodec();
      if (!Av.OpenCodec(codec, OutRate, Channels, AV_SAMPLE_FMT_FLTP, packing.CodecRate)) return false;
    } else {
      FileRate = 0;  // too low to leave room: the header keeps the codec's rate
    }
    av_opt_set_int(Av.Format->priv_data, "packet_size", PacketSizeFor(Av.Codec->block_align, packing.FramesPerPacket),
                   0);
    const int frameSize = Av.Codec->frame_size;
    if (!Av.AddStream(frameSize, frameSize * 4) ||
        !Resampler.Open(Channels, InRate, OutRate, TPcmResampler::FloatPlanar) || !Av.AttachOutput(&Fd))
      return false;
    // Decoders lose the first frame of a wmav2 stream; a frame of silence takes its place.
    if (!PushSilence(frameSize)) return false;
    return WaitForTags || WriteHeader();
  }

  bool SetTag(const char* name, const char* text) {
    if (Av.HeaderWritten()) return false;
    if (!name) return WriteHeader();
    if (!text || !*text) return true;
    const std::string n = name;
    // The first value of the six texts goes where the muxer puts it (the
    // description with the header patch); the muxer keeps one value a name, so
    // a later value of the same name and every other attribute go in with the
    // header patch, as attributes of the Extended Content Description.
    if (n == "Description" && Description.empty()) {
      Description = text;
      return true;
    }
    static constexpr std::pair<const char*, const char*> kMuxed[] = {
        {"Title", "title"}, {"Author", "author"}, {"WM/AlbumTitle", "album"}, {"WM/Genre", "genre"},
        {"WM/Year", "WM/Year"}};
    for (const auto& [asf, key] : kMuxed)
      if (n == asf && !av_dict_get(Tags, key, nullptr, 0)) {
        av_dict_set(&Tags, key, text, 0);
        if (n == "Title") Title = text;
        if (n == "Author") Author = text;
        return true;
      }
    Attributes.emplace_back(n, text);
    return true;
  }

  bool SetPicture(std::vector<uint8_t> value) {
    if (Av.HeaderWritten() || Pictures.size() >= kMaxWmaPictures) return false;
    size_t bytes = value.size();
    for (const auto& picture : Pictures) bytes += picture.size();
    if (bytes > kMaxWmaPicturesBytes) return false;
    Pictures.push_back(std::move(value));
    return true;
  }

  bool Write(const void* buffer, uint32_t length) {
    if (Failed) return false;
    if (!Av.HeaderWritten() && !WriteHeader()) return false;
    const int frameBytes = 2 * Channels;
    const int frames = int(length / uint32_t(frameBytes));
    if (frames <= 0) return true;
    return Resample(static_cast<const int16_t*>(buffer), frames) && EncodeFull();
  }

  bool Close() {
    bool ok = !Failed && (Av.HeaderWritten() || WriteHeader());
    if (ok) ok = Resample(nullptr, 0) && EncodeFull();
    if (ok) {
      // The last frame is filled up with silence; a further frame of silence
      // carries the second half of its overlap.
      int rest = Av.Fifoed();
      int pad = (rest > 0 ? Av.FrameSize - rest : 0) + Av.FrameSize;
      ok = PushSilence(pad) && EncodeFull() && Check(Av.Flush());
    }
    if (!Av.Finish()) ok = false;
    Av.DetachOutput();
    if (ok && FileRate) ok = PatchMaxBitRate(Fd, FileRate);
    THeaderPatch patch;
    patch.Describe = !Description.empty();
    patch.Title = Title;
    patch.Author = Author;
    patch.Description = Description;
    patch.Attributes = Attributes;
    patch.Pictures = Pictures;
    if (ok && !patch.Empty()) ok = PatchHeader(Fd, patch);
    if (::close(Fd) != 0) ok = false;
    Fd = -1;
    return ok;
  }

private:
  bool WriteHeader() {
    if (Av.HeaderWritten()) return true;
    return Check(Av.WriteHeader(&Tags));
  }

  bool Check(bool ok) {
    if (!ok) Failed = true;
    return ok;
  }

  bool PushSilence(int frames) {
    if (frames <= 0) return true;
    std::vector<float> zeros(size_t(frames), 0.0f);
    void* planes[2] = {zeros.data(), zeros.data()};
    return Check(Av.Push(planes, frames));
  }

  bool Resample(const int16_t* in, int frames) {
    int capacity = Resampler.MaxOutFrames(frames);
    if (capacity <= 0) return true;
    Planes[0].resize(size_t(capacity));
    Planes[1].resize(size_t(capacity));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(Planes[0].data()), reinterpret_cast<uint8_t*>(Planes[1].data())};
    int got = Resampler.Convert(in, frames, out, capacity);
    if (got < 0) return Check(false);
    void* planes[2] = {out[0], out[1]};
    return got == 0 || Check(Av.Push(planes, got));
  }

  bool EncodeFull() { return Check(Av.EncodeFrames(false, false)); }

  int Fd = -1;
  uint32_t FileRate = 0;  // the rate chosen for the file; 0 when the codec's stands
  std::string Title, Author, Description;
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::vector<std::vector<uint8_t>> Pictures;
  AVDictionary* Tags = nullptr;
  TAvEncoder Av;
  TPcmResampler Resampler;
  std::vector<float> Planes[2];
  int Channels = 2, InRate = 0, OutRate = 0;
  bool WaitForTags = false, Failed = false;
};

std::map<HWMENCODE, std::unique_ptr<TWmaEncoder>>& Encoders() {
  static std::map<HWMENCODE, std::unique_ptr<TWmaEncoder>> encoders;
  return encoders;
}
HWMENCODE nextEncoder = 1;
// Encoders of batch items on several threads share only this registry.
std::mutex EncodersLock;

TWmaEncoder* EncoderOf(HWMENCODE h) {
  std::lock_guard<std::mutex> guard(EncodersLock);
  auto it = Encoders().find(h);
  return it == Encoders().end() ? nullptr : it->second.get();
}

}  // namespace

const uint32_t* BASS_WMA_EncodeGetRates(uint32_t freq, uint32_t flags) {
  if (freq == 0) return nullptr;
  const bool mono = (flags & BASS_SAMPLE_MONO) != 0;
  const uint32_t rate = EncodableRate(freq);
  if (rate >= 44100) return mono ? kRates48Mono : kRates48Stereo;
  if (rate >= 32000) return mono ? kRates32Mono : kRates32Stereo;
  if (rate >= 22050) return mono ? kRates22Mono : kRates22Stereo;
  if (rate >= 11025) return mono ? kRates16Mono : kRates16Stereo;
  return mono ? kRates8Mono : kRates8Stereo;
}

HWMENCODE BASS_WMA_EncodeOpenFd(uint32_t freq, uint32_t flags, uint32_t bitrate, int fd) {
  auto encoder = std::make_unique<TWmaEncoder>();
  if (!encoder->Open(freq, flags, bitrate, fd)) return 0;
  std::lock_guard<std::mutex> guard(EncodersLock);
  HWMENCODE h = nextEncoder++;
  if (nextEncoder == 0) nextEncoder = 1;
  Encoders()[h] = std::move(encoder);
  return h;
}

HWMENCODE BASS_WMA_EncodeOpenFile(uint32_t freq, uint32_t flags, uint32_t bitrate, const char* file) {
  if (!file || !*file) return 0;
  int fd = ::open(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  HWMENCODE h = BASS_WMA_EncodeOpenFd(freq, flags, bitrate, fd);
  // A file the failed open created holds no header: nothing playable.
  if (!h) std::remove(file);
  return h;
}

bool BASS_WMA_EncodeSetTag(HWMENCODE handle, const char* tag, const char* text) {
  TWmaEncoder* e = EncoderOf(handle);
  return e && e->SetTag(tag, text);
}

bool BASS_WMA_EncodeSetPicture(HWMENCODE handle, const char* mime, uint8_t type, const char* description,
                               const void* data, uint32_t length) {
  TWmaEncoder* e = EncoderOf(handle);
  if (!e || !data || length == 0 || length > kMaxWmaPicture) return false;
  // WM/Picture: picture type, data length (4), MIME type and description in
  // UTF-16LE with their zeros, the data.
  std::vector<uint8_t> value;
  value.push_back(type);
  AppendLE(value, length, 4);
  for (const char* text : {mime, description}) {
    std::vector<uint8_t> t = Utf16Field(text ? text : "");
    if (t.empty()) AppendLE(t, 0, 2);
    value.insert(value.end(), t.begin(), t.end());
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  value.insert(value.end(), bytes, bytes + length);
  return e->SetPicture(std::move(value));
}

bool BASS_WMA_EncodeWrite(HWMENCODE handle, const void* buffer, uint32_t length) {
  TWmaEncoder* e = EncoderOf(handle);
  return e && buffer && e->Write(buffer, length);
}

bool BASS_WMA_EncodeClose(HWMENCODE handle) {
  TWmaEncoder* e = EncoderOf(handle);
  if (!e) return false;
  bool ok = e->Close();
  std::unique_ptr<TWmaEncoder> closed;
  {
    std::lock_guard<std::mutex> guard(EncodersLock);
    auto it = Encoders().find(handle);
    if (it != Encoders().end()) {
      closed = std::move(it->second);
      Encoders().erase(it);
    }
  }
  return ok;
}
