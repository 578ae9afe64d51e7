// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/BassOutput.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// The sound output: one SDL device at 44100 Hz 16-bit stereo. SDL pulls data on
// its own thread; each playing stream is converted from its own rate, width
// and channel count by an SDL_AudioStream. Everything the callback touches is
// guarded by Lock, which the user-interface side takes for every change.

namespace {

// Plays decoded streams and short interface sounds by mixing them in the SDL audio callback.
// Playing a stream puts a channel in a shared list; from then on the callback pulls its data
// through Pull, so reading and decoding happen on the audio thread. Interface sounds are converted
// whole beforehand and only mixed there. DeviceLock covers opening, closing and pausing, Lock
// covers the lists, and code that needs both takes DeviceLock first. A device must be open before
// BASS_StreamPlay accepts a stream, while PlayInterfaceSound opens one itself.
constexpr int kRate = 44100;
constexpr int kChannels = 2;

// The shared pointer keeps the source alive while the channel is listed, even if its handle is
// freed. Convert is a raw pointer with no destructor behind it, so FreeChannel must run before a
// channel is erased.
struct TChannel {
  HSTREAM Handle;
  std::shared_ptr<TDecodeStream> Source;
  SDL_AudioStream* Convert;
  // The source has no more data, but Convert may still hold audio to be heard.
  bool Ended;
};

struct TSound {
  std::vector<uint8_t> Pcm;  // device format
  // Bytes of Pcm already mixed.
  size_t Pos;
};

struct TOutput {
  std::mutex Lock;
  // Opening and closing the device (the player's owner, the interface sounds).
  std::mutex DeviceLock;
  SDL_AudioDeviceID Device = 0;
  bool Paused = false;
  std::vector<TChannel> Channels;
  std::vector<TSound> Sounds;
  // Kept between callbacks so that their memory is reused; only the callback uses them.
  std::vector<uint8_t> Scratch, Mixed;
};

TOutput& Out() {
  static TOutput out;
  return out;
}

void FreeChannel(TChannel& c) {
  if (c.Convert) SDL_FreeAudioStream(c.Convert);
  c.Convert = nullptr;
}

// Fills `want` bytes of converted audio for one channel; fewer at its end.
int Pull(TChannel& c, uint8_t* dst, int want, std::vector<uint8_t>& scratch) {
  // One read often serves several callbacks: 16384 bytes of 16-bit mono at 22050 Hz become about
  // 65536 bytes of device audio, eight requests of 8192 bytes.
  while (!c.Ended && SDL_AudioStreamAvailable(c.Convert) < want) {
    scratch.resize(16384);
    int64_t got = c.Source->Read(scratch.data(), uint32_t(scratch.size()));
    if (got <= 0) {
      c.Ended = true;
      // The converter holds back some input for resampling; without the flush the last moments of
      // the stream would not come out.
      SDL_AudioStreamFlush(c.Convert);
      break;
    }
    SDL_AudioStreamPut(c.Convert, scratch.data(), int(got));
  }
  int got = SDL_AudioStreamGet(c.Convert, dst, want);
  return got < 0 ? 0 : got;
}

void Callback(void*, Uint8* stream, int len) {
  TOutput& out = Out();
  // Mixing adds to what the buffer holds, so it must start as silence, which is zero in signed
  // 16-bit.
  std::memset(stream, 0, size_t(len));
  std::lock_guard<std::mutex> guard(out.Lock);
  std::vector<uint8_t>& mixed = out.Mixed;
  mixed.resize(size_t(len));
  for (TChannel& c : out.Channels) {
    // A finished channel stays listed, silent, so that BASS_StreamPlay or BASS_ChannelSetPosition
    // can revive it.
    if (c.Ended && SDL_AudioStreamAvailable(c.Convert) == 0) continue;
    int got = Pull(c, mixed.data(), len, out.Scratch);
    SDL_MixAudioFormat(stream, mixed.data(), AUDIO_S16SYS, Uint32(got), SDL_MIX_MAXVOLUME);
  }
  for (TSound& s : out.Sounds) {
    // A sound of 20000 bytes with 8192-byte requests gives 8192, 8192 and then 3616 bytes, after
    // which it is erased below.
    size_t n = std::min(size_t(len), s.Pcm.size() - s.Pos);
    SDL_MixAudioFormat(stream, s.Pcm.data() + s.Pos, AUDIO_S16SYS, Uint32(n), SDL_MIX_MAXVOLUME);
    s.Pos += n;
  }
  out.Sounds.erase(std::remove_if(out.Sounds.begin(), out.Sounds.end(),
                                  [](const TSound& s) { return s.Pos >= s.Pcm.size(); }),
                   out.Sounds.end());
}

// ALSA prints its own lines for every device it cannot open, which on a
// machine without a sound card is each start: the failure is the program's to
// report (it plays silence). Its library is the one SDL loads by this name, so
// a handler set here holds for SDL's calls.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  using THandler = void (*)(const char*, int, const char*, int, const char*, ...);
  static const bool done = [] {
    // Kept loaded: the handler is set in it.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return false;
    auto set = reinterpret_cast<int (*)(THandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    return set && set(IgnoreAlsaError) == 0;
  }();
  (void)done;
}

bool OpenOutput() {
  TOutput& out = Out();
  std::lock_guard<std::mutex> device(out.DeviceLock);
  if (out.Device) return true;
  // SDL would turn SIGINT and SIGTERM into events nobody reads: the program could then only be killed.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QuietAlsa();
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = kChannels;
  want.samples = 2048;
  want.callback = Callback;
  out.Device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!out.Device) return false;
  out.Paused = false;
  SDL_PauseAudioDevice(out.Device, 0);
  return true;
}

// The caller must hold Lock, and may use the pointer only until the list changes. A handle is
// listed at most once, as BASS_StreamPlay looks here before adding.
TChannel* Find(HSTREAM handle) {
  for (TChannel& c : Out().Channels)
    if (c.Handle == handle) return &c;
  return nullptr;
}

}  // namespace

void StopPlaying(HSTREAM handle) {
  TOutput& out = Out();
  std::lock_guard<std::mutex> guard(out.Lock);
  for (auto it = out.Channels.begin(); it != out.Channels.end(); ++it)
    if (it->Handle == handle) {
      FreeChannel(*it);
      out.Channels.erase(it);
      return;
    }
}

bool BASS_Init(int device, uint32_t, uint32_t, void*) {
  return device == -2 ? true : OpenOutput();
}

bool BASS_Free() {
  TOutput& out = Out();
  std::lock_guard<std::mutex> device(out.DeviceLock);
  if (!out.Device) return true;
  // Lock must not be held yet: the callback takes it, so waiting for the callback while holding it
  // would deadlock.
  SDL_CloseAudioDevice(out.Device);  // waits for the callback to finish
  std::lock_guard<std::mutex> guard(out.Lock);
  out.Device = 0;
  for (TChannel& c : out.Channels) FreeChannel(c);
  out.Channels.clear();
  out.Sounds.clear();
  // The next open picks the driver afresh (a device plugged in meanwhile).
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

bool BASS_Start() {
  TOutput& out = Out();
  std::lock_guard<std::mutex> device(out.DeviceLock);
  if (!out.Device) return false;
  out.Paused = false;
  SDL_PauseAudioDevice(out.Device, 0);
  return true;
}

bool BASS_Pause() {
  TOutput& out = Out();
  std::lock_guard<std::mutex> device(out.DeviceLock);
  if (!out.Device) return false;
  out.Paused = true;
  SDL_PauseAudioDevice(out.Device, 1);
  return true;
}

bool BASS_Stop() { return BASS_Pause(); }

bool BASS_StreamPlay(HSTREAM handle, bool flush, uint32_t) {
  TOutput& out = Out();
  auto s = StreamOf(handle);
  if (!s || !out.Device) return false;
  std::lock_guard<std::mutex> guard(out.Lock);
  if (TChannel* c = Find(handle)) {
    // Without flush, reading goes on from the source's current position.
    if (flush) s->Seek(0);
    c->Ended = false;
    // Drops audio converted before the restart, which would otherwise be heard first.
    SDL_AudioStreamClear(c->Convert);
    return true;
  }
  SDL_AudioStream* convert = SDL_NewAudioStream(s->EightBit() ? AUDIO_U8 : AUDIO_S16LSB, Uint8(s->Channels()),
                                                int(s->SampleRate()), AUDIO_S16SYS, kChannels, kRate);
  if (!convert) return false;
  out.Channels.push_back({handle, s, convert, false});
  return true;
}

// Counts what has been read from the source, which runs ahead of what is heard by the audio
// waiting in Convert. One read of 16-bit stereo at 44100 Hz is about 93 ms.
uint64_t BASS_ChannelGetPosition(HSTREAM handle) {
  TOutput& out = Out();
  std::lock_guard<std::mutex> guard(out.Lock);
  auto s = StreamOf(handle);
  return s ? s->Position() : uint64_t(-1);
}

bool BASS_ChannelSetPosition(HSTREAM handle, uint64_t pos) {
  TOutput& out = Out();
  // Keeps the seek from running in the middle of a read by the callback.
  std::lock_guard<std::mutex> guard(out.Lock);
  auto s = StreamOf(handle);
  if (!s || !s->Seek(pos)) return false;
  if (TChannel* c = Find(handle)) {
    c->Ended = false;
    SDL_AudioStreamClear(c->Convert);
  }
  return true;
}

uint32_t BASS_ChannelIsActive(HSTREAM handle) {
  TOutput& out = Out();
  std::lock_guard<std::mutex> guard(out.Lock);
  TChannel* c = Find(handle);
  if (!c || !out.Device) return BASS_ACTIVE_STOPPED;
  // A channel whose source has ended still counts as active until its converted audio is used up.
  if (c->Ended && SDL_AudioStreamAvailable(c->Convert) == 0) return BASS_ACTIVE_STOPPED;
  return out.Paused ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_PLAYING;
}

bool PlayInterfaceSound(const void* wavBytes, uint32_t size) {
  if (!OpenOutput()) return false;
  SDL_AudioSpec spec;
  Uint8* buf = nullptr;
  Uint32 len = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(wavBytes, int(size));
  // The 1 makes SDL close rw, also when loading fails.
  if (!rw || !SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len)) return false;
  TSound sound{{}, 0};
  SDL_AudioStream* convert = SDL_NewAudioStream(spec.format, spec.channels, spec.freq, AUDIO_S16SYS,
                                                kChannels, kRate);
  if (convert) {
    SDL_AudioStreamPut(convert, buf, int(len));
    SDL_AudioStreamFlush(convert);
    // After the flush the available count is the size of the whole converted sound, so one get
    // fetches it all.
    sound.Pcm.resize(size_t(SDL_AudioStreamAvailable(convert)));
    int got = SDL_AudioStreamGet(convert, sound.Pcm.data(), int(sound.Pcm.size()));
    sound.Pcm.resize(size_t(std::max(got, 0)));
    SDL_FreeAudioStream(convert);
  }
  SDL_FreeWAV(buf);
  if (sound.Pcm.empty()) return false;
  TOutput& out = Out();
  // Taken only now, so loading and converting do not hold up the callback.
  std::lock_guard<std::mutex> guard(out.Lock);
  out.Sounds.push_back(std::move(sound));
  return true;
}
