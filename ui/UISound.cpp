#include "ui/UISound.h"

#include <QFile>
#include <SDL.h>
#include <map>
#include <vector>

namespace {

struct TSound {
  std::vector<uint8_t> Pcm;  // in the device's format
};

std::function<void(const std::string&)>& Observer() {
  static std::function<void(const std::string&)> o;
  return o;
}

// The sounds are made as 22050 Hz mono 16-bit; SDL converts to what the device wants.
class TSoundOutput {
public:
  ~TSoundOutput() {
    if (Device) SDL_CloseAudioDevice(Device);
    if (Initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void Play(const char* name) {
    if (!Open()) return;
    const TSound* s = Load(name);
    if (!s || s->Pcm.empty()) return;
    SDL_ClearQueuedAudio(Device);
    SDL_QueueAudio(Device, s->Pcm.data(), Uint32(s->Pcm.size()));
    SDL_PauseAudioDevice(Device, 0);
  }

private:
  bool Open() {
    if (Device) return true;
    if (Failed) return false;
    Failed = true;  // one attempt a run: a machine without sound stays quiet
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    Initialised = true;
    SDL_AudioSpec want{};
    want.freq = 22050;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 512;
    Device = SDL_OpenAudioDevice(nullptr, 0, &want, &Have, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (!Device) return false;
    Failed = false;
    return true;
  }

  const TSound* Load(const char* name) {
    auto it = Cache.find(name);
    if (it != Cache.end()) return &it->second;
    TSound& sound = Cache[name];
    QFile f(QString(":/sounds/%1.wav").arg(name));
    if (!f.open(QIODevice::ReadOnly)) return &sound;
    QByteArray bytes = f.readAll();
    SDL_AudioSpec spec;
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(bytes.constData(), int(bytes.size())), 1, &spec, &buf, &len))
      return &sound;
    SDL_AudioCVT cvt;
    int r = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, Have.format, Have.channels, Have.freq);
    if (r >= 0) {
      std::vector<uint8_t> work(size_t(len) * size_t(cvt.len_mult > 0 ? cvt.len_mult : 1));
      std::copy(buf, buf + len, work.begin());
      cvt.buf = work.data();
      cvt.len = int(len);
      if (r == 0 || SDL_ConvertAudio(&cvt) == 0) {
        work.resize(size_t(r == 0 ? len : Uint32(cvt.len_cvt)));
        sound.Pcm = std::move(work);
      }
    }
    SDL_FreeWAV(buf);
    return &sound;
  }

  SDL_AudioDeviceID Device = 0;
  SDL_AudioSpec Have{};
  bool Initialised = false;
  bool Failed = false;
  std::map<std::string, TSound> Cache;
};

}  // namespace

void PlayInterfaceSound(const char* name) {
  if (Observer()) Observer()(name);
  static TSoundOutput output;
  output.Play(name);
}

void SetSoundObserver(std::function<void(const std::string&)> observer) { Observer() = std::move(observer); }
