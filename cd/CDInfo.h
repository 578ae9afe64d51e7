// SPDX-License-Identifier: GPL-3.0-or-later
// Table of contents of the audio CD in a drive, its CDDB disc id and the values
// a CDDB query carries. The device is asked in the manner of the Windows CD audio
// device (command, flags, parameter block); TCDAudioDevice answers in that manner
// from the table of contents that libcdio reads.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/BASSCD.h"

// A CD operation that the device refused; the message is the device's error text.
class ECDError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A position or length on the disc; 75 frames make a second.
struct TMsfTime {
  uint32_t Minutes = 0;
  uint32_t Seconds = 0;  // 0..59
  uint32_t Frames = 0;   // 0..74
};
uint32_t MsfToFrames(const TMsfTime& t);
TMsfTime FramesToMsf(uint32_t frames);
// Minutes in the lowest byte, seconds in the next, frames in the third.
TMsfTime UnpackMsf(uint32_t packed);
uint32_t PackMsf(const TMsfTime& t);

// Commands, flags and status items of the CD audio device.
constexpr uint32_t MCI_OPEN = 0x0803;
constexpr uint32_t MCI_CLOSE = 0x0804;
constexpr uint32_t MCI_SET = 0x080D;
constexpr uint32_t MCI_STATUS = 0x0814;
constexpr uint32_t MCI_TRACK = 0x10;
constexpr uint32_t MCI_STATUS_ITEM = 0x100;
constexpr uint32_t MCI_SET_TIME_FORMAT = 0x400;
constexpr uint32_t MCI_OPEN_SHAREABLE = 0x100;
constexpr uint32_t MCI_OPEN_ELEMENT = 0x200;
constexpr uint32_t MCI_OPEN_TYPE_ID = 0x1000;
constexpr uint32_t MCI_OPEN_TYPE = 0x2000;
constexpr uint32_t MCI_DEVTYPE_CD_AUDIO = 516;
constexpr uint32_t MCI_FORMAT_MSF = 2;
constexpr uint32_t MCI_STATUS_LENGTH = 1;
constexpr uint32_t MCI_STATUS_POSITION = 2;
constexpr uint32_t MCI_STATUS_NUMBER_OF_TRACKS = 3;

struct TMciOpenParms {
  uint32_t Callback = 0;
  uint32_t DeviceId = 0;
  uint32_t DeviceType = 0;
  std::string ElementName;  // the drive: its letter, then ":"
  std::string Alias;
};
struct TMciSetParms {
  uint32_t Callback = 0;
  uint32_t TimeFormat = 0;
  uint32_t Audio = 0;
};
struct TMciStatusParms {
  uint32_t Callback = 0;
  uint32_t Return = 0;
  uint32_t Item = 0;
  uint32_t Track = 0;
};

// Reads the table of contents of the drive with a letter ('D', 'E', ...).
using TTocReader = std::function<TCDTocResult(char letter, TCDToc& toc)>;
// The drives of the audio layer (BASSCD).
TCDTocResult ReadDriveToc(char letter, TCDToc& toc);

// The CD audio device: positions in minutes, seconds and frames from the start
// of the disc, lead-in included (track 1 usually at 00:02:00); a track's length
// runs to the next track's start, and the last track's length is one frame short
// of the lead-out, as the Windows device reports it.
class TCDAudioDevice {
public:
  explicit TCDAudioDevice(TTocReader reader = ReadDriveToc);
  // 0, or an error code for ErrorText. Params points to the command's block.
  uint32_t SendCommand(uint32_t deviceId, uint32_t command, uint32_t flags, void* params);
  static std::string ErrorText(uint32_t code);

  enum : uint32_t {
    errNoDrive = 1,
    errNotReady,
    errNotOpen,
    errBadTrack,
    errBadItem,
    errBadCommand,
    errBadFormat,
  };

private:
  uint32_t Status(uint32_t flags, TMciStatusParms& p) const;

  TTocReader Reader;
  TCDToc Toc;
  uint32_t OpenId = 0;
  uint32_t TimeFormat = 0;
};

class TCDInfo {
public:
  explicit TCDInfo(TTocReader reader = ReadDriveToc);
  // Sends the close command; a refusal is not raised, as a destructor cannot.
  ~TCDInfo();
  TCDInfo(const TCDInfo&) = delete;
  TCDInfo& operator=(const TCDInfo&) = delete;

  void OpenDrive(char drive);
  void MciCommand(uint32_t command, uint32_t flags, void* params);
  uint32_t GetStatusItem(uint32_t item);
  uint32_t GetTrackCount();
  TMsfTime GetTrackPosition(uint32_t track);  // track counted from 1
  TMsfTime GetTrackLength(uint32_t track);
  int32_t GetDiscSeconds();
  // Seconds from the start of the disc (lead-in included) to its lead-out: the
  // length a CDDB query carries after the track offsets.
  int32_t GetDiscLength();
  uint32_t GetDiscId();
  std::string GetDiscIdText();

private:
  TMsfTime DiscEnd();

  TCDAudioDevice Device;
  TMciOpenParms OpenParms;
  TMciStatusParms StatusParms;
};

// The disc id of the CDDB from track starts in frames (lead-in included) and the
// playing time in seconds, as GetDiscId combines them.
uint32_t CDDBDiscId(const std::vector<TMsfTime>& starts, int32_t discSeconds);
