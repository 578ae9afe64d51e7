// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/CDInfo.h"

#include <cctype>
#include <cstdio>

// Converts disc times to frames and back, answers device commands from a stored table of contents,
// and derives the CDDB disc id. Requests of TCDInfo pass through MciCommand to SendCommand, whose
// nonzero codes become ECDError; the close in the destructor goes there directly. OpenDrive has to
// come first: it loads the table and sets the MSF format without which positions and lengths are
// refused. Status answers come back packed in the shared StatusParms block and are unpacked before
// any arithmetic.
uint32_t MsfToFrames(const TMsfTime& t) { return t.Minutes * 4500 + t.Seconds * 75 + t.Frames; }

// Minutes are not wrapped at 60. For 15010 frames: 15010 % 75 = 10 frames, 15010 / 75 = 200
// seconds, hence 03:20:10.
TMsfTime FramesToMsf(uint32_t frames) {
  TMsfTime t;
  t.Frames = frames % 75;
  t.Seconds = (frames / 75) % 60;
  t.Minutes = (frames / 75) / 60;
  return t;
}

TMsfTime UnpackMsf(uint32_t packed) {
  TMsfTime t;
  t.Minutes = packed & 0xFF;
  t.Seconds = (packed >> 8) & 0xFF;
  t.Frames = (packed >> 16) & 0xFF;
  return t;
}

// Each field gets one byte, so a value above 255 loses its upper bits. 03:20:10 packs to 0x0A1403.
uint32_t PackMsf(const TMsfTime& t) {
  return (t.Minutes & 0xFF) | (t.Seconds & 0xFF) << 8 | (t.Frames & 0xFF) << 16;
}

TCDTocResult ReadDriveToc(char letter, TCDToc& toc) {
  int wanted = std::toupper(static_cast<unsigned char>(letter));
  for (uint32_t drive = 0; drive < CDDriveCount(); ++drive)
    if ('A' + BASS_CD_GetDriveLetter(drive) == wanted) return CDReadToc(drive, toc);
  return TCDTocResult::NoDrive;
}

// ---- The device -----------------------------------------------------------------

TCDAudioDevice::TCDAudioDevice(TTocReader reader) : Reader(std::move(reader)) {}

std::string TCDAudioDevice::ErrorText(uint32_t code) {
  switch (code) {
    case errNoDrive: return "There is no CD drive with that letter.";
    case errNotReady: return "The CD drive is not ready: there is no disc, or it cannot be read.";
    case errNotOpen: return "The CD audio device is not open.";
    case errBadTrack: return "The track number is not on the disc.";
    case errBadItem: return "The CD audio device does not know that status item.";
    case errBadCommand: return "The CD audio device does not know that command.";
    case errBadFormat: return "The CD audio device does not know that time format.";
    default: return "Unknown error of the CD audio device.";
  }
}

uint32_t TCDAudioDevice::SendCommand(uint32_t deviceId, uint32_t command, uint32_t flags,
                                     void* params) {
  switch (command) {
    case MCI_OPEN: {
      auto* p = static_cast<TMciOpenParms*>(params);
      if (!p || p->ElementName.empty()) return errNoDrive;
      // Read into a local first, so a refused open leaves the table and id of an earlier open
      // untouched.
      TCDToc toc;
      switch (Reader(p->ElementName[0], toc)) {
        case TCDTocResult::NoDrive: return errNoDrive;
        case TCDTocResult::NoDisc: return errNotReady;
        case TCDTocResult::Ok: break;
      }
      // An audio CD holds 1 to 99 tracks. A table without a track counts as no disc, so Status
      // never works on an empty one.
      if (toc.Starts.empty() || toc.Starts.size() > 99) return errNotReady;
      Toc = toc;
      OpenId = 1;
      // Every open forgets the time format, so MCI_SET must follow before a position or length is
      // asked for.
      TimeFormat = 0;
      p->DeviceId = OpenId;
      return 0;
    }
    case MCI_CLOSE:
      // Id 0 needs its own test: OpenId is 0 while closed, so a caller that never opened would
      // otherwise match it.
      if (deviceId == 0 || deviceId != OpenId) return errNotOpen;
      OpenId = 0;
      return 0;
    case MCI_SET: {
      if (deviceId == 0 || deviceId != OpenId) return errNotOpen;
      auto* p = static_cast<TMciSetParms*>(params);
      if ((flags & MCI_SET_TIME_FORMAT) && p) {
        if (p->TimeFormat != MCI_FORMAT_MSF) return errBadFormat;
        TimeFormat = p->TimeFormat;
      }
      return 0;
    }
    case MCI_STATUS: {
      if (deviceId == 0 || deviceId != OpenId) return errNotOpen;
      auto* p = static_cast<TMciStatusParms*>(params);
      if (!p || !(flags & MCI_STATUS_ITEM)) return errBadItem;
      return Status(flags, *p);
    }
    default:
      return errBadCommand;
  }
}

uint32_t TCDAudioDevice::Status(uint32_t flags, TMciStatusParms& p) const {
  uint32_t count = uint32_t(Toc.Starts.size());
  // Answered before the format test, since a plain count needs no time format.
  if (p.Item == MCI_STATUS_NUMBER_OF_TRACKS) {
    p.Return = count;
    return 0;
  }
  if (p.Item != MCI_STATUS_POSITION && p.Item != MCI_STATUS_LENGTH) return errBadItem;
  if (TimeFormat != MCI_FORMAT_MSF) return errBadFormat;
  if (!(flags & MCI_TRACK) || p.Track < 1 || p.Track > count) return errBadTrack;
  int32_t start = Toc.Starts[p.Track - 1];
  if (p.Item == MCI_STATUS_POSITION) {
    p.Return = PackMsf(FramesToMsf(uint32_t(start)));
    return 0;
  }
  // The last track runs to the lead-out, less the one frame the device leaves off.
  int32_t end = p.Track < count ? Toc.Starts[p.Track] : Toc.Leadout - 1;
  // A table whose next start is not after this one gives length 0; the negative difference would
  // turn into a huge unsigned number.
  p.Return = PackMsf(FramesToMsf(uint32_t(end > start ? end - start : 0)));
  return 0;
}

// ---- TCDInfo ----------------------------------------------------------------------

TCDInfo::TCDInfo(TTocReader reader) : Device(std::move(reader)) {}

// Bypasses MciCommand, which throws. Without a successful open the id is 0 and the device's
// errNotOpen is ignored.
TCDInfo::~TCDInfo() { Device.SendCommand(OpenParms.DeviceId, MCI_CLOSE, 0, nullptr); }

void TCDInfo::MciCommand(uint32_t command, uint32_t flags, void* params) {
  uint32_t code = Device.SendCommand(OpenParms.DeviceId, command, flags, params);
  if (code != 0) throw ECDError(TCDAudioDevice::ErrorText(code).substr(0, 249));
}

void TCDInfo::OpenDrive(char drive) {
  // Also drops the earlier device id: after a refused open, later commands fail with errNotOpen
  // instead of answering for the disc before.
  OpenParms = TMciOpenParms();
  OpenParms.DeviceType = MCI_DEVTYPE_CD_AUDIO;
  OpenParms.ElementName = std::string(1, char(std::tolower(static_cast<unsigned char>(drive)))) + ":";
  MciCommand(MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE,
             &OpenParms);
  TMciSetParms set;
  set.TimeFormat = MCI_FORMAT_MSF;
  MciCommand(MCI_SET, MCI_SET_TIME_FORMAT, &set);
}

// Sends no MCI_TRACK flag, so it suits the track count only; positions and lengths need a track
// and are refused here.
uint32_t TCDInfo::GetStatusItem(uint32_t item) {
  StatusParms.Item = item;
  MciCommand(MCI_STATUS, MCI_STATUS_ITEM, &StatusParms);
  return StatusParms.Return;
}

uint32_t TCDInfo::GetTrackCount() { return GetStatusItem(MCI_STATUS_NUMBER_OF_TRACKS); }

TMsfTime TCDInfo::GetTrackPosition(uint32_t track) {
  StatusParms.Item = MCI_STATUS_POSITION;
  StatusParms.Track = track;
  MciCommand(MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK, &StatusParms);
  return UnpackMsf(StatusParms.Return);
}

TMsfTime TCDInfo::GetTrackLength(uint32_t track) {
  StatusParms.Item = MCI_STATUS_LENGTH;
  StatusParms.Track = track;
  MciCommand(MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK, &StatusParms);
  return UnpackMsf(StatusParms.Return);
}

TMsfTime TCDInfo::DiscEnd() {
  uint32_t n = GetTrackCount();
  TMsfTime length = GetTrackLength(n);
  length.Frames += 1;  // the device's last length is one frame short
  // Frames may be 75 by now, which the sum absorbs: 03:19:75 is 13500 + 1425 + 75 = 15000 frames,
  // the same as 03:20:00.
  return FramesToMsf(MsfToFrames(GetTrackPosition(n)) + MsfToFrames(length));
}

int32_t TCDInfo::GetDiscLength() {
  TMsfTime end = DiscEnd();
  return int32_t(end.Minutes * 60 + end.Seconds);
}

// Both times are cut to whole seconds before subtracting, as the CDDB id requires. An end of
// 45:10:05 and a first start of 00:02:70 give 2710 - 2 = 2708; subtracting in frames first would
// give 2707 and another id.
int32_t TCDInfo::GetDiscSeconds() {
  TMsfTime end = DiscEnd();
  TMsfTime first = GetTrackPosition(1);
  return int32_t(end.Minutes * 60 + end.Seconds) - int32_t(first.Minutes * 60 + first.Seconds);
}

// Top byte: the digit sum of all start seconds, modulo 255; middle two bytes: playing time; low
// byte: track count. Starts at 00:02:00 and 03:20:00 add 2 and 2 + 0 + 0, so with 398 seconds
// (0x18E) the id is 0x04018E02.
uint32_t CDDBDiscId(const std::vector<TMsfTime>& starts, int32_t discSeconds) {
  uint32_t sum = 0;
  for (const TMsfTime& t : starts)
    for (uint32_t s = t.Minutes * 60 + t.Seconds; s > 0; s /= 10) sum += s % 10;
  return (sum % 255) << 24 | uint32_t(discSeconds) << 8 | uint32_t(starts.size());
}

uint32_t TCDInfo::GetDiscId() {
  uint32_t n = GetTrackCount();
  std::vector<TMsfTime> starts;
  for (uint32_t track = 1; track <= n && track <= 99; ++track)
    starts.push_back(GetTrackPosition(track));
  return CDDBDiscId(starts, GetDiscSeconds());
}

std::string TCDInfo::GetDiscIdText() {
  char text[16];
  // Padded to eight digits, so an id with a small digit sum keeps its leading zero, as in
  // "04018e02".
  std::snprintf(text, sizeof text, "%8.8x", GetDiscId());
  return text;
}
