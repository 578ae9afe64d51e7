// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/BASSCD.h"

#include "audio/CDImage.h"
#include "tags/TagFields.h"
#include "tags/TagText.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <cdio/version.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct TDrive {
  std::string Path;
  std::string Description;
  bool Image = false;
};

// libcdio writes warnings (short pregaps, missing files) to stderr by default.
void QuietLog(cdio_log_level_t, const char*) {}

std::string TrimCString(const char* s) {
  std::string t = s;
  size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return t.substr(b, t.find_last_not_of(' ') - b + 1);
}

std::vector<TDrive> SystemDrives() {
  std::vector<TDrive> list;
  if (char** devices = cdio_get_devices(DRIVER_DEVICE)) {
    for (char** d = devices; *d; ++d) {
      TDrive drive{*d, *d, false};
      if (CdIo_t* cdio = cdio_open(*d, DRIVER_UNKNOWN)) {
        cdio_hwinfo_t hw;
        if (cdio_get_hwinfo(cdio, &hw)) {
          std::string name = TrimCString(hw.psz_vendor) + " " + TrimCString(hw.psz_model);
          if (name.size() > 1) drive.Description = name;
        }
        cdio_destroy(cdio);
      }
      list.push_back(drive);
    }
    cdio_free_device_list(devices);
  }
  return list;
}

std::vector<TDrive> ImageDrives(const std::string& all) {
  std::vector<TDrive> list;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string path = all.substr(start, end - start);
    if (!path.empty()) {
      size_t slash = path.find_last_of('/');
      list.push_back({path, "Disc image " + path.substr(slash == std::string::npos ? 0 : slash + 1), true});
    }
    start = end + 1;
  }
  return list;
}

// The drive list and the streams by drive are shared by the threads of a batch
// (each reads tracks of a drive of its own): every public call holds this lock
// while it looks at them. Reading a disc does not: an image's sheet may name
// compressed files, which are decoded to learn their lengths, and a device may
// take seconds to answer.
std::recursive_mutex& CDLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Drives added by path (CDDriveOfPath), after the devices and images.
std::vector<TDrive>& AddedDrives() {
  static std::vector<TDrive> added;
  return added;
}

// The system's devices are enumerated once; the images are read again whenever
// WAVEMILL_CD_IMAGES changes, so a program (or a test) can point it elsewhere.
std::vector<TDrive>& Drives() {
  static const std::vector<TDrive> devices = [] {
    cdio_log_set_handler(QuietLog);
    return SystemDrives();
  }();
  static std::string imagesVar, devicesVar;
  static std::vector<TDrive> drives = devices;
  static bool first = true;
  const char* env = std::getenv("WAVEMILL_CD_IMAGES");
  std::string images = env ? env : "";
  // Further devices, read as a real drive is: through libcdio and paranoia. A
  // device node, or an image libcdio opens as one (the tests' way to run that path).
  const char* devEnv = std::getenv("WAVEMILL_CD_DEVICES");
  std::string moreDevices = devEnv ? devEnv : "";
  if (first || images != imagesVar || moreDevices != devicesVar) {
    first = false;
    imagesVar = images;
    devicesVar = moreDevices;
    drives = devices;
    for (TDrive& d : ImageDrives(moreDevices)) {
      d.Image = false;
      d.Description = "Drive " + d.Path;
      drives.push_back(std::move(d));
    }
    for (TDrive& d : ImageDrives(images)) drives.push_back(std::move(d));
    for (const TDrive& d : AddedDrives()) drives.push_back(d);
  }
  return drives;
}

// A copy of a drive's entry, taken under the lock; false past the last drive.
bool DriveEntry(uint32_t drive, TDrive& entry) {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  const std::vector<TDrive>& drives = Drives();
  if (drive >= drives.size()) return false;
  entry = drives[drive];
  return true;
}

// A system device; images are read by their sheets (ImageOf).
CdIo_t* OpenDrive(const TDrive& drive) {
  return drive.Image || drive.Path.empty() ? nullptr : cdio_open(drive.Path.c_str(), DRIVER_UNKNOWN);
}

// The disc of an image drive; false when the drive is no image or its sheet
// describes no usable disc.
bool ImageOf(const TDrive& drive, TDiscLayout& disc) { return drive.Image && LoadDiscImage(drive.Path, disc); }

// Sectors of an audio track of an image, by track index counted from 0; a
// track runs to the next one's index 1, its gap included, as on a disc, and
// the last one of the audio session to that session's end.
bool ImageTrackRange(const TDiscLayout& disc, uint32_t track, lsn_t& first, lsn_t& last) {
  if (track == kCDHiddenTrack) {
    if (disc.Tracks.empty() || !disc.Tracks[0].Audio || disc.Tracks[0].Start <= 0) return false;
    first = 0;
    last = disc.Tracks[0].Start - 1;
    return true;
  }
  if (track >= disc.Tracks.size() || !disc.Tracks[track].Audio) return false;
  first = disc.Tracks[track].Start;
  last = std::min(track + 1 < disc.Tracks.size() ? disc.Tracks[track + 1].Start : disc.Leadout, disc.AudioEnd) - 1;
  return last >= first;
}

struct TCdio {
  explicit TCdio(const TDrive& drive) : P(OpenDrive(drive)) {}
  ~TCdio() {
    if (P) cdio_destroy(P);
  }
  TCdio(const TCdio&) = delete;
  TCdio& operator=(const TCdio&) = delete;
  CdIo_t* Release() {
    CdIo_t* p = P;
    P = nullptr;
    return p;
  }
  CdIo_t* P;
};

// Track count of the disc in an open drive; 0 for an empty drive or unreadable disc.
int TrackCount(CdIo_t* cdio) {
  track_t firstNum = cdio_get_first_track_num(cdio);
  track_t count = cdio_get_num_tracks(cdio);
  if (firstNum == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return 0;
  return count;
}

// Sectors of an audio track, by track index counted from 0 over all tracks.
bool TrackRange(CdIo_t* cdio, uint32_t track, lsn_t& first, lsn_t& last) {
  if (track == kCDHiddenTrack) {
    const track_t num = cdio_get_first_track_num(cdio);
    if (TrackCount(cdio) < 1 || cdio_get_track_format(cdio, num) != TRACK_FORMAT_AUDIO) return false;
    first = 0;
    last = cdio_get_track_lsn(cdio, num) - 1;
    return cdio_get_track_lsn(cdio, num) != CDIO_INVALID_LSN && last >= first;
  }
  if (track >= uint32_t(TrackCount(cdio))) return false;
  track_t num = track_t(cdio_get_first_track_num(cdio) + track);
  if (cdio_get_track_format(cdio, num) != TRACK_FORMAT_AUDIO) return false;
  first = cdio_get_track_lsn(cdio, num);
  last = cdio_get_track_last_lsn(cdio, num);
  return first != CDIO_INVALID_LSN && last != CDIO_INVALID_LSN && last >= first;
}

// The 50/15 us de-emphasis of CD audio, H(s) = (1 + s 15us) / (1 + s 50us):
// at 44100 Hz a high-shelf biquad of -9.477 dB at 5283 Hz with slope 0.4845
// follows it within 0.06 dB over the whole band (a first-order filter by the
// bilinear transform is 1 dB off at 16 kHz). One state per channel.
class TDeemphasis {
public:
  TDeemphasis() {
    const double a = std::pow(10.0, -9.477 / 40), w0 = 2 * M_PI * 5283 / 44100, slope = 0.4845;
    const double c = std::cos(w0), alpha = std::sin(w0) / 2 * std::sqrt((a + 1 / a) * (1 / slope - 1) + 2);
    const double root = 2 * std::sqrt(a) * alpha;
    const double a0 = (a + 1) - (a - 1) * c + root;
    B[0] = a * ((a + 1) + (a - 1) * c + root) / a0;
    B[1] = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    B[2] = a * ((a + 1) + (a - 1) * c - root) / a0;
    A[0] = 2 * ((a - 1) - (a + 1) * c) / a0;
    A[1] = ((a + 1) - (a - 1) * c - root) / a0;
  }
  void Reset() { std::memset(State, 0, sizeof State); }
  // Little-endian stereo samples in place, starting with the left channel.
  void Apply(uint8_t* pcm, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      double* st = State[(i / 2) & 1];  // x1, x2, y1, y2
      const double x = int16_t(uint16_t(pcm[i] | pcm[i + 1] << 8));
      const double y = B[0] * x + B[1] * st[0] + B[2] * st[1] - A[0] * st[2] - A[1] * st[3];
      st[1] = st[0];
      st[0] = x;
      st[3] = st[2];
      st[2] = y;
      const long v = std::lround(std::clamp(y, -32768.0, 32767.0));
      pcm[i] = uint8_t(v & 0xFF);
      pcm[i + 1] = uint8_t((v >> 8) & 0xFF);
    }
  }

private:
  double B[3], A[2];
  double State[2][4] = {};
};

// Decoded audio of one track, read sector by sector. Images are read as they
// are; real drives go through paranoia, which verifies and repairs the reads.
//
// A thread of the stream's own reads ahead of the caller into a ring, so that
// the disc is read while the caller encodes and writes what came before. The
// tap runs on that thread too, over what the caller has taken, so that it
// costs the caller nothing and sees exactly the samples the caller got.
class TCDStream : public TDecodeStream {
public:
  TCDStream(CdIo_t* cdio, lsn_t first, lsn_t last) : Cdio(cdio), First(first), Last(last) {}
  // A pre-emphasised track comes out de-emphasised.
  void Deemphasise() { Emphasised = true; }
  // A subclass stops the reading before its own parts go (StopAhead).
  ~TCDStream() override {
    StopAhead();
    if (Cdio) cdio_destroy(Cdio);
  }
  uint64_t Length() const override { return uint64_t(Last - First + 1) * kCDSectorBytes; }
  uint32_t SampleRate() const override { return 44100; }
  int Channels() const override { return 2; }
  bool EightBit() const override { return false; }
  uint64_t Position() const override { return Pos; }
  // A sector that cannot be read ends the track there: a disc image shorter than
  // its sheet says, a scratched disc.
  bool CutShort() const override { return ReadFailed; }

  int64_t Read(uint8_t* buf, uint32_t len) override {
    len -= len % 4;
    if (len == 0 || Pos >= Length()) return 0;
    if (!Reader.joinable() && !StartAhead()) return -1;
    std::unique_lock<std::mutex> lock(Lock);
    uint32_t done = 0;
    while (done < len) {
      Moved.wait(lock, [&] { return ReadTo > Pos || Ended; });
      if (ReadTo == Pos) break;
      const uint32_t n = uint32_t(std::min<uint64_t>({len - done, ReadTo - Pos, kRingBytes - RingAt(Pos)}));
      const uint8_t* from = Ring.get() + RingAt(Pos);
      lock.unlock();
      std::memcpy(buf + done, from, n);
      lock.lock();
      Pos += n;
      done += n;
      if (!Tap) TappedTo = Pos;
      if (ReaderHasWork()) Moved.notify_all();
    }
    const bool atEnd = Ended && Pos == ReadTo;
    if (atEnd && Failed) ReadFailed = true;
    // Before the caller hears of the end, the tap has seen everything it took.
    if (atEnd && Tap) {
      Moved.notify_all();
      Moved.wait(lock, [&] { return TappedTo == Pos; });
    }
    const bool failed = atEnd && Failed;
    lock.unlock();
    if (Emphasised) Filter.Apply(buf, done);
    return failed && done == 0 ? -1 : int64_t(done);
  }

  // Given the disc's own samples, in order, as the caller takes them (before
  // any de-emphasis); set before reading starts or between reads.
  void SetTap(TCDStreamTap tap) {
    StopAhead();
    FlushTap();
    Tap = std::move(tap);
  }

  // Reads `samples` later (earlier when negative) on a disc whose audio
  // sectors are first..last.
  void SetReadOffset(int samples, lsn_t first, lsn_t last) {
    Shift = int64_t(samples) * 4;
    DiscFirst = first;
    DiscLast = last;
  }

  bool Seek(uint64_t pos) override {
    if (pos > Length()) return false;
    StopAhead();
    FlushTap();
    Pos = TappedTo = ReadTo = RingBase = pos - pos % 4;
    Ended = Failed = ReadFailed = false;
    Filter.Reset();
    return true;
  }

protected:
  // One sector of the disc into `into` (kCDSectorBytes), on the reading thread.
  virtual bool ReadSector(lsn_t sector, uint8_t* into) {
    return cdio_read_audio_sectors(Cdio, into, sector, 1) == DRIVER_OP_SUCCESS;
  }

  // Ends the reading ahead; what was read stays for the caller.
  void StopAhead() {
    if (!Reader.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(Lock);
      Stop = true;
    }
    Moved.notify_all();
    Reader.join();
    Stop = false;
  }

  CdIo_t* Cdio;

private:
  // The ring: chunks of whole sectors, the reader a few chunks ahead.
  static constexpr uint32_t kChunkBytes = 64 * kCDSectorBytes;
  static constexpr uint32_t kRingBytes = 6 * kChunkBytes;
  size_t RingAt(uint64_t pos) const { return size_t((pos - RingBase) % kRingBytes); }

  // Whether the reading thread has work: room for a chunk, a chunk for the
  // tap, the tap's last part at the end, or to stop. The caller wakes it only
  // then. (Waking it by half rings instead saved nothing on one processor and
  // let the caller wait for it on two.)
  bool ReaderHasWork() const {
    return Stop || (!Ended && ReadTo - TappedTo + kChunkBytes <= kRingBytes) ||
           (Tap && (Pos - TappedTo >= kChunkBytes || (Ended && Pos == ReadTo && TappedTo < Pos)));
  }

  // False when the system has no thread to give.
  bool StartAhead() {
    // Not cleared first: only what was read into it is ever looked at.
    if (!Ring) Ring.reset(new uint8_t[kRingBytes]);
    try {
      Reader = std::thread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void ReadAhead() {
    std::unique_lock<std::mutex> lock(Lock);
    while (!Stop) {
      if (Tap && TappedTo < Pos) {
        const uint64_t from = TappedTo;
        const uint32_t n = uint32_t(std::min<uint64_t>(Pos - from, kRingBytes - RingAt(from)));
        lock.unlock();
        Tap(Ring.get() + RingAt(from), n);
        lock.lock();
        TappedTo += n;
        Moved.notify_all();
        continue;
      }
      if (!Ended && ReadTo - TappedTo + kChunkBytes <= kRingBytes) {
        const uint64_t at = ReadTo;
        const uint32_t want = uint32_t(std::min<uint64_t>(kChunkBytes - RingAt(at) % kChunkBytes, Length() - at));
        lock.unlock();
        bool failed = false;
        const uint32_t got = Fill(Ring.get() + RingAt(at), want, at, failed);
        lock.lock();
        ReadTo += got;
        if (failed || ReadTo >= Length()) {
          Ended = true;
          Failed = failed;
        }
        Moved.notify_all();
        continue;
      }
      Moved.wait(lock, [&] { return ReaderHasWork(); });
    }
  }

  // The bytes of the track from stream position `pos`, moved by the read
  // offset; fewer when a sector cannot be read (`failed`).
  uint32_t Fill(uint8_t* buf, uint32_t len, uint64_t pos, bool& failed) {
    uint32_t done = 0;
    while (done < len && !Stop) {
      // The byte of the disc this position reads, moved by the read offset.
      const int64_t at = int64_t(First) * kCDSectorBytes + int64_t(pos) + Shift;
      const int64_t whole = at >= 0 ? at / kCDSectorBytes : -((-at + kCDSectorBytes - 1) / kCDSectorBytes);
      const lsn_t sector = lsn_t(whole);
      const uint32_t offset = uint32_t(at - whole * kCDSectorBytes);
      const uint32_t n = std::min(len - done, kCDSectorBytes - offset);
      if (sector < DiscFirst || sector > DiscLast) {
        std::memset(buf + done, 0, n);  // beyond the disc's audio
      } else if (n == kCDSectorBytes) {
        if (!ReadSector(sector, buf + done)) {
          failed = true;
          break;
        }
      } else {
        if (sector != Cached) {
          if (!ReadSector(sector, Sector)) {
            failed = true;
            break;
          }
          Cached = sector;
        }
        std::memcpy(buf + done, Sector + offset, n);
      }
      done += n;
      pos += n;
    }
    return done;
  }

  // The tap given what the caller took and it has not seen yet; the reader stopped.
  void FlushTap() {
    while (Tap && TappedTo < Pos) {
      const uint32_t n = uint32_t(std::min<uint64_t>(Pos - TappedTo, kRingBytes - RingAt(TappedTo)));
      Tap(Ring.get() + RingAt(TappedTo), n);
      TappedTo += n;
    }
    TappedTo = Pos;
  }

  lsn_t First, Last;
  int64_t Shift = 0;  // bytes
  lsn_t DiscFirst = First, DiscLast = Last;
  bool ReadFailed = false;
  bool Emphasised = false;
  TDeemphasis Filter;
  TCDStreamTap Tap;

  // Stream positions in bytes: the caller's, what the tap has seen, what
  // was read; the ring starts at RingBase.
  std::mutex Lock;
  std::condition_variable Moved;
  std::thread Reader;
  std::unique_ptr<uint8_t[]> Ring;
  uint64_t Pos = 0, TappedTo = 0, ReadTo = 0, RingBase = 0;
  bool Ended = false, Failed = false;
  std::atomic<bool> Stop{false};  // also seen between the sectors of a chunk
  // Of the reading thread: the last sector read in part.
  lsn_t Cached = CDIO_INVALID_LSN;
  uint8_t Sector[kCDSectorBytes];
};

// A track of a disc image, read through its sheet.
class TImageStream : public TCDStream {
public:
  TImageStream(TDiscLayout disc, lsn_t first, lsn_t last)
      : TCDStream(nullptr, first, last), Image(std::move(disc)) {}
  ~TImageStream() override { StopAhead(); }

protected:
  bool ReadSector(lsn_t sector, uint8_t* into) override { return Image.ReadSector(sector, into); }

private:
  TImageReader Image;
};

// Paranoia's reports while a sector is read. Its callback takes no context,
// so the stream reading on this thread names its counts here.
struct TTroubleCounts {
  std::atomic<int> Skips{0}, Errors{0}, Repairs{0};
};
thread_local TTroubleCounts* ReadingTrouble = nullptr;

void CountTrouble(long, paranoia_cb_mode_t mode) {
  if (!ReadingTrouble) return;
  switch (mode) {
    case PARANOIA_CB_SKIP: ++ReadingTrouble->Skips; break;
    case PARANOIA_CB_READERR: ++ReadingTrouble->Errors; break;
    case PARANOIA_CB_SCRATCH:
    case PARANOIA_CB_REPAIR:
    case PARANOIA_CB_FIXUP_DROPPED:
    case PARANOIA_CB_FIXUP_DUPED: ++ReadingTrouble->Repairs; break;
    default: break;  // the normal work of verifying reads
  }
}

// The counts of the latest stream of each drive.
std::map<uint32_t, std::shared_ptr<TTroubleCounts>>& DriveTrouble() {
  static std::map<uint32_t, std::shared_ptr<TTroubleCounts>> trouble;
  return trouble;
}

class TParanoiaStream : public TCDStream {
public:
  TParanoiaStream(CdIo_t* cdio, cdrom_drive_t* drive, cdrom_paranoia_t* paranoia, lsn_t first,
                  lsn_t last)
      : TCDStream(cdio, first, last), Drive(drive), Paranoia(paranoia) {}
  std::shared_ptr<TTroubleCounts> Trouble = std::make_shared<TTroubleCounts>();
  ~TParanoiaStream() override {
    StopAhead();
    cdio_paranoia_free(Paranoia);
    cdio_cddap_close_no_free_cdio(Drive);
  }

protected:
  bool ReadSector(lsn_t sector, uint8_t* into) override {
    // Paranoia reads forward from its own cursor; move it only on a jump.
    if (sector != Next) cdio_paranoia_seek(Paranoia, sector, SEEK_SET);
    ReadingTrouble = Trouble.get();
    int16_t* data = cdio_paranoia_read_limited(Paranoia, CountTrouble, kMaxRetries);
    ReadingTrouble = nullptr;
    if (!data) return false;
    // Paranoia hands out samples in host order; the layer gives little-endian.
    for (uint32_t i = 0; i < kCDSectorBytes / 2; ++i) {
      uint16_t v = uint16_t(data[i]);
      into[2 * i] = uint8_t(v & 0xFF);
      into[2 * i + 1] = uint8_t(v >> 8);
    }
    Next = sector + 1;
    return true;
  }

private:
  static constexpr int kMaxRetries = 20;
  cdrom_drive_t* Drive;
  cdrom_paranoia_t* Paranoia;
  lsn_t Next = CDIO_INVALID_LSN;
};

// The last sector of the disc's audio: the end of its last audio track.
lsn_t AudioEnd(CdIo_t* cdio) {
  lsn_t end = 0;
  const track_t firstNum = cdio_get_first_track_num(cdio);
  for (int i = 0; i < TrackCount(cdio); ++i) {
    const track_t num = track_t(firstNum + i);
    const lsn_t last = cdio_get_track_format(cdio, num) == TRACK_FORMAT_AUDIO ? cdio_get_track_last_lsn(cdio, num)
                                                                              : CDIO_INVALID_LSN;
    if (last != CDIO_INVALID_LSN) end = std::max(end, last);
  }
  return end;
}

std::atomic<int>& ReadOffset() {
  static std::atomic<int> offset{0};
  return offset;
}

bool DevicePreEmphasis(CdIo_t* cdio, uint32_t track) {
  if (track == kCDHiddenTrack) track = 0;  // the first track's pregap
  return track < uint32_t(TrackCount(cdio)) &&
         cdio_get_track_preemphasis(cdio, track_t(cdio_get_first_track_num(cdio) + track)) == CDIO_TRACK_FLAG_TRUE;
}

// Streams by drive, for BASS_CD_FREEOLD.
std::map<uint32_t, HSTREAM>& LastStreams() {
  static std::map<uint32_t, HSTREAM> streams;
  return streams;
}

}  // namespace

std::string CDDrivePath(uint32_t drive) {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  return drive < Drives().size() ? Drives()[drive].Path : std::string();
}

uint32_t CDDriveCount() {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  return uint32_t(Drives().size());
}

int CDDriveOfPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return -1;
  std::string wanted = real;
  std::free(real);
  std::vector<TDrive>& drives = Drives();
  for (size_t i = 0; i < drives.size(); ++i) {
    char* known = realpath(drives[i].Path.c_str(), nullptr);
    bool same = known && wanted == known;
    std::free(known);
    if (same) return int(i);
  }
  struct stat st;
  if (stat(wanted.c_str(), &st) != 0) return -1;
  bool image = !S_ISBLK(st.st_mode);
  size_t slash = wanted.find_last_of('/');
  TDrive drive{wanted, image ? "Disc image " + wanted.substr(slash + 1) : wanted, image};
  AddedDrives().push_back(drive);
  drives.push_back(drive);
  return int(drives.size() - 1);
}

const char* BASS_CD_GetDriveDescription(uint32_t drive) {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  return drive < Drives().size() ? Drives()[drive].Description.c_str() : nullptr;
}

int BASS_CD_GetDriveLetter(uint32_t drive) {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  return drive < Drives().size() ? int(3 + drive) : -1;
}

int BASS_CD_GetTracks(uint32_t drive) {
  TDrive entry;
  if (!DriveEntry(drive, entry)) return -1;
  TDiscLayout disc;
  if (entry.Image) return ImageOf(entry, disc) ? int(disc.Tracks.size()) : -1;
  TCdio cdio(entry);
  if (!cdio.P) return -1;
  int count = TrackCount(cdio.P);
  return count > 0 ? count : -1;
}

std::string CDDriveProblem(uint32_t drive) {
  TDrive entry;
  TDiscLayout disc;
  std::string missing;
  if (!DriveEntry(drive, entry) || !entry.Image || LoadDiscImage(entry.Path, disc, &missing) || missing.empty())
    return std::string();
  return "The file \"" + missing + "\" that " + entry.Path + " names is not there.";
}

int64_t BASS_CD_GetTrackLength(uint32_t drive, uint32_t track) {
  TDrive entry;
  if (!DriveEntry(drive, entry)) return -1;
  lsn_t first, last;
  TDiscLayout disc;
  if (entry.Image)
    return ImageOf(entry, disc) && ImageTrackRange(disc, track, first, last)
               ? int64_t(last - first + 1) * kCDSectorBytes
               : -1;
  TCdio cdio(entry);
  if (!cdio.P || !TrackRange(cdio.P, track, first, last)) return -1;
  return int64_t(last - first + 1) * kCDSectorBytes;
}

bool BASS_CD_IsReady(uint32_t drive) { return BASS_CD_GetTracks(drive) > 0; }

HSTREAM BASS_CD_StreamCreate(uint32_t drive, uint32_t track, uint32_t flags) {
  if (flags & BASS_CD_FREEOLD) {
    std::lock_guard<std::recursive_mutex> guard(CDLock());
    auto it = LastStreams().find(drive);
    if (it != LastStreams().end()) {
      BASS_StreamFree(it->second);
      LastStreams().erase(it);
    }
  }
  TDrive entry;
  if (!DriveEntry(drive, entry)) return 0;
  lsn_t first, last;
  std::unique_ptr<TDecodeStream> stream;
  TDiscLayout disc;
  bool emphasised = false;
  if (entry.Image) {
    if (!ImageOf(entry, disc) || !ImageTrackRange(disc, track, first, last)) return 0;
    emphasised = disc.Tracks[track == kCDHiddenTrack ? 0 : track].PreEmphasis;
    {
      std::lock_guard<std::recursive_mutex> guard(CDLock());
      DriveTrouble().erase(drive);
    }
    auto image = std::make_unique<TImageStream>(std::move(disc), first, last);
    if (emphasised) image->Deemphasise();
    stream = std::move(image);
  } else {
    TCdio cdio(entry);
    if (!cdio.P || !TrackRange(cdio.P, track, first, last)) return 0;
    cdrom_drive_t* d = cdio_cddap_identify_cdio(cdio.P, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!d) return 0;
    cdio_cddap_verbose_set(d, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    // Audio from a drive is little-endian by the disc's standard; left unset,
    // the library guesses from how the first sectors sound, and noise-like
    // music can come out byte-swapped.
    d->bigendianp = 0;
    cdrom_paranoia_t* p = cdio_cddap_open(d) == 0 ? cdio_paranoia_init(d) : nullptr;
    if (!p) {
      cdio_cddap_close_no_free_cdio(d);
      return 0;
    }
    // Full checking, but a sector that stays unreadable is skipped, not retried forever.
    cdio_paranoia_modeset(p, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    emphasised = DevicePreEmphasis(cdio.P, track);
    const lsn_t audioEnd = AudioEnd(cdio.P);
    auto device = std::make_unique<TParanoiaStream>(cdio.Release(), d, p, first, last);
    if (emphasised) device->Deemphasise();
    if (CDReadOffset() != 0) device->SetReadOffset(CDReadOffset(), 0, audioEnd);
    {
      std::lock_guard<std::recursive_mutex> guard(CDLock());
      DriveTrouble()[drive] = device->Trouble;
    }
    stream = std::move(device);
  }
  HSTREAM h = RegisterStream(std::move(stream));
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  LastStreams()[drive] = h;
  return h;
}

bool CDHiddenTrackAudible(uint32_t drive) {
  const HSTREAM h = BASS_CD_StreamCreate(drive, kCDHiddenTrack, BASS_STREAM_DECODE);
  if (!h) return false;
  bool audible = false;
  std::vector<uint8_t> block(kCDSectorBytes * 16);
  for (int32_t n; !audible && (n = BASS_ChannelGetData(h, block.data(), uint32_t(block.size()))) > 0;)
    audible = std::any_of(block.begin(), block.begin() + n, [](uint8_t b) { return b != 0; });
  BASS_StreamFree(h);
  return audible;
}

bool CDStreamTap(HSTREAM stream, TCDStreamTap tap) {
  const std::shared_ptr<TDecodeStream> s = StreamOf(stream);
  auto* cd = dynamic_cast<TCDStream*>(s.get());
  if (!cd) return false;
  cd->SetTap(std::move(tap));
  return true;
}

std::string CDLibraryVersions() {
  const char* paranoia = cdio_paranoia_version();
  return std::string("libcdio ") + cdio_version_string + ", libcdio-paranoia " + (paranoia ? paranoia : "unknown");
}

TCDTocResult CDReadToc(uint32_t drive, TCDToc& toc) {
  TDrive entry;
  if (!DriveEntry(drive, entry)) return TCDTocResult::NoDrive;
  if (entry.Image) {
    TDiscLayout disc;
    if (!ImageOf(entry, disc)) return TCDTocResult::NoDisc;
    toc = TCDToc();
    for (const TImageTrack& t : disc.Tracks) {
      toc.Starts.push_back(t.Start + kCDLeadIn);
      toc.Audio.push_back(t.Audio);
    }
    toc.Leadout = disc.Leadout + kCDLeadIn;
    return TCDTocResult::Ok;
  }
  TCdio cdio(entry);
  if (!cdio.P) return TCDTocResult::NoDisc;
  int count = TrackCount(cdio.P);
  if (count < 1) return TCDTocResult::NoDisc;
  toc = TCDToc();
  toc.FirstTrack = cdio_get_first_track_num(cdio.P);
  for (int i = 0; i < count; ++i) {
    track_t num = track_t(toc.FirstTrack + i);
    lba_t lba = cdio_get_track_lba(cdio.P, num);
    if (lba == CDIO_INVALID_LBA) return TCDTocResult::NoDisc;
    toc.Starts.push_back(lba);
    toc.Audio.push_back(cdio_get_track_format(cdio.P, num) == TRACK_FORMAT_AUDIO);
  }
  lba_t leadout = cdio_get_track_lba(cdio.P, CDIO_CDROM_LEADOUT_TRACK);
  if (leadout == CDIO_INVALID_LBA) return TCDTocResult::NoDisc;
  toc.Leadout = leadout;
  return TCDTocResult::Ok;
}

bool CDReadText(uint32_t drive, TCDText& text) {
  TDrive entry;
  if (!DriveEntry(drive, entry)) return false;
  text = TCDText();
  if (entry.Image) {
    TDiscLayout disc;
    if (!ImageOf(entry, disc)) return false;
    text.Disc = disc.Names;
    for (const TImageTrack& t : disc.Tracks) text.Tracks.push_back(t.Names);
  } else {
    TCdio cdio(entry);
    const int count = cdio.P ? TrackCount(cdio.P) : 0;
    const cdtext_t* cdtext = count > 0 ? cdio_get_cdtext(cdio.P) : nullptr;
    if (!cdtext) return false;
    // libcdio hands the texts out in UTF-8; track 0 is the disc.
    auto names = [&](track_t number) {
      auto field = [&](cdtext_field_t f) {
        const char* value = cdtext_get_const(cdtext, f, number);
        return value ? CutText(ValidUtf8(value), kTagFieldMax) : std::string();
      };
      return TDiscNames{field(CDTEXT_FIELD_TITLE), field(CDTEXT_FIELD_PERFORMER), field(CDTEXT_FIELD_SONGWRITER)};
    };
    text.Disc = names(0);
    const track_t firstNum = cdio_get_first_track_num(cdio.P);
    for (int i = 0; i < count; ++i) text.Tracks.push_back(names(track_t(firstNum + i)));
  }
  bool any = !text.Disc.Empty();
  for (const TDiscNames& n : text.Tracks) any = any || !n.Empty();
  return any;
}

void CDSetReadOffset(int samples) { ReadOffset() = std::clamp(samples, -kMaxReadOffset, kMaxReadOffset); }

int CDReadOffset() { return ReadOffset(); }

std::string TCDReadTrouble::Text() const {
  std::string text;
  auto add = [&](int n, const char* one, const char* many) {
    if (n == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(Skips, "skip", "skips");
  add(Errors, "read error", "read errors");
  add(Repairs, "repair", "repairs");
  return text.empty() ? "none" : text;
}

TCDReadTrouble CDReadTrouble(uint32_t drive) {
  std::lock_guard<std::recursive_mutex> guard(CDLock());
  TCDReadTrouble trouble;
  auto it = DriveTrouble().find(drive);
  if (it == DriveTrouble().end()) return trouble;
  trouble.Skips = it->second->Skips;
  trouble.Errors = it->second->Errors;
  trouble.Repairs = it->second->Repairs;
  return trouble;
}

bool CDReadDiscCodes(uint32_t drive, TCDDiscCodes& codes) {
  TDrive entry;
  if (!DriveEntry(drive, entry)) return false;
  codes = TCDDiscCodes();
  if (entry.Image) {
    TDiscLayout disc;
    if (!ImageOf(entry, disc)) return false;
    codes.Catalog = disc.Catalog;
    for (const TImageTrack& t : disc.Tracks) {
      codes.Isrc.push_back(t.Isrc);
      codes.GapStarts.push_back(t.GapStart + kCDLeadIn);
    }
    return true;
  }
  TCdio cdio(entry);
  const int count = cdio.P ? TrackCount(cdio.P) : 0;
  if (count < 1) return false;
  // libcdio hands out texts the caller frees; the checks drop codes of zeros.
  auto take = [](char* text, std::string (*check)(const std::string&)) {
    std::string value = text ? check(text) : std::string();
    cdio_free(text);
    return value;
  };
  codes.Catalog = take(cdio_get_mcn(cdio.P), SheetCatalog);
  const track_t firstNum = cdio_get_first_track_num(cdio.P);
  for (int i = 0; i < count; ++i) {
    const track_t num = track_t(firstNum + i);
    codes.Isrc.push_back(take(cdio_get_track_isrc(cdio.P, num), SheetIsrc));
    const lsn_t start = cdio_get_track_lsn(cdio.P, num), gap = cdio_get_track_pregap_lsn(cdio.P, num);
    codes.GapStarts.push_back((gap != CDIO_INVALID_LSN && gap <= start ? gap : start) + kCDLeadIn);
  }
  return true;
}

bool CDIsDevice(uint32_t drive) {
  TDrive entry;
  return DriveEntry(drive, entry) && !entry.Image;
}

bool CDTrackPreEmphasis(uint32_t drive, uint32_t track) {
  TDrive entry;
  if (!DriveEntry(drive, entry)) return false;
  if (entry.Image) {
    TDiscLayout disc;
    if (track == kCDHiddenTrack) track = 0;  // the first track's pregap
    return ImageOf(entry, disc) && track < disc.Tracks.size() && disc.Tracks[track].PreEmphasis;
  }
  TCdio cdio(entry);
  return cdio.P && DevicePreEmphasis(cdio.P, track);
}
