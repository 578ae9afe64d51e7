#include "audio/BASSCD.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct TDrive {
  std::string Path;
  std::string Description;
  bool Image = false;
};

void QuietLog(cdio_log_level_t, const char*) {}

// Enumerated once: the system's devices, then the images of WAVEMILL_CD_IMAGES.
const std::vector<TDrive>& Drives() {
  static std::vector<TDrive> drives = [] {
    cdio_log_set_handler(QuietLog);
    std::vector<TDrive> list;
    if (char** devices = cdio_get_devices(DRIVER_DEVICE)) {
      for (char** d = devices; *d; ++d) {
        TDrive drive{*d, *d, false};
        if (CdIo_t* cdio = cdio_open(*d, DRIVER_UNKNOWN)) {
          cdio_hwinfo_t hw;
          if (cdio_get_hwinfo(cdio, &hw))
            drive.Description = std::string(hw.psz_vendor) + " " + hw.psz_model;
          cdio_destroy(cdio);
        }
        list.push_back(drive);
      }
      cdio_free_device_list(devices);
    }
    if (const char* images = std::getenv("WAVEMILL_CD_IMAGES")) {
      std::string all = images;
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
    }
    return list;
  }();
  return drives;
}

CdIo_t* OpenDrive(uint32_t drive) {
  if (drive >= Drives().size()) return nullptr;
  const TDrive& d = Drives()[drive];
  if (!d.Image) return cdio_open(d.Path.c_str(), DRIVER_UNKNOWN);
  std::string lower = d.Path;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  driver_id_t driver = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".toc") == 0
                           ? DRIVER_CDRDAO
                           : DRIVER_BINCUE;
  return cdio_open(d.Path.c_str(), driver);
}

struct TCdio {
  explicit TCdio(uint32_t drive) : P(OpenDrive(drive)) {}
  ~TCdio() {
    if (P) cdio_destroy(P);
  }
  CdIo_t* P;
};

// Track index 0-based over all tracks -> the disc's track number.
bool TrackRange(CdIo_t* cdio, uint32_t track, lsn_t& first, lsn_t& last) {
  track_t firstNum = cdio_get_first_track_num(cdio);
  track_t count = cdio_get_num_tracks(cdio);
  if (firstNum == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || track >= count) return false;
  track_t num = track_t(firstNum + track);
  if (cdio_get_track_format(cdio, num) != TRACK_FORMAT_AUDIO) return false;
  first = cdio_get_track_lsn(cdio, num);
  last = cdio_get_track_last_lsn(cdio, num);
  return first != CDIO_INVALID_LSN && last != CDIO_INVALID_LSN && last >= first;
}

// Decoded audio of one track, read sector by sector from the drive or image.
class TCDStream : public TDecodeStream {
public:
  TCDStream(CdIo_t* cdio, lsn_t first, lsn_t last) : Cdio(cdio), First(first), Last(last) {}
  ~TCDStream() override { cdio_destroy(Cdio); }
  uint64_t Length() const override { return uint64_t(Last - First + 1) * CDIO_CD_FRAMESIZE_RAW; }
  uint32_t SampleRate() const override { return 44100; }
  int Channels() const override { return 2; }
  bool EightBit() const override { return false; }
  uint64_t Position() const override { return Pos; }

  int64_t Read(uint8_t* buf, uint32_t len) override {
    len -= len % 4;
    uint32_t done = 0;
    while (done < len && Pos < Length()) {
      lsn_t sector = First + lsn_t(Pos / CDIO_CD_FRAMESIZE_RAW);
      uint32_t offset = uint32_t(Pos % CDIO_CD_FRAMESIZE_RAW);
      if (sector != Cached) {
        if (cdio_read_audio_sectors(Cdio, Sector, sector, 1) != DRIVER_OP_SUCCESS)
          return done ? int64_t(done) : -1;
        Cached = sector;
      }
      uint32_t n = std::min<uint32_t>(len - done, CDIO_CD_FRAMESIZE_RAW - offset);
      std::memcpy(buf + done, Sector + offset, n);
      done += n;
      Pos += n;
    }
    return done;
  }

  bool Seek(uint64_t pos) override {
    if (pos > Length()) return false;
    Pos = pos - pos % 4;
    return true;
  }

private:
  CdIo_t* Cdio;
  lsn_t First, Last;
  uint64_t Pos = 0;
  lsn_t Cached = CDIO_INVALID_LSN;
  uint8_t Sector[CDIO_CD_FRAMESIZE_RAW];
};

}  // namespace

std::string CDDrivePath(uint32_t drive) {
  return drive < Drives().size() ? Drives()[drive].Path : std::string();
}

const char* BASS_CD_GetDriveDescription(uint32_t drive) {
  return drive < Drives().size() ? Drives()[drive].Description.c_str() : nullptr;
}

int BASS_CD_GetDriveLetter(uint32_t drive) {
  return drive < Drives().size() ? int(3 + drive) : -1;
}

int BASS_CD_GetTracks(uint32_t drive) {
  TCdio cdio(drive);
  if (!cdio.P) return -1;
  track_t count = cdio_get_num_tracks(cdio.P);
  return count == CDIO_INVALID_TRACK ? -1 : int(count);
}

int64_t BASS_CD_GetTrackLength(uint32_t drive, uint32_t track) {
  TCdio cdio(drive);
  lsn_t first, last;
  if (!cdio.P || !TrackRange(cdio.P, track, first, last)) return -1;
  return int64_t(last - first + 1) * CDIO_CD_FRAMESIZE_RAW;
}

bool BASS_CD_IsReady(uint32_t drive) { return BASS_CD_GetTracks(drive) > 0; }

HSTREAM BASS_CD_StreamCreate(uint32_t drive, uint32_t track, uint32_t) {
  CdIo_t* cdio = OpenDrive(drive);
  lsn_t first, last;
  if (!cdio) return 0;
  if (!TrackRange(cdio, track, first, last)) {
    cdio_destroy(cdio);
    return 0;
  }
  return RegisterStream(std::make_unique<TCDStream>(cdio, first, last));
}
