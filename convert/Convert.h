// SPDX-License-Identifier: GPL-3.0-or-later
// The batch driver and the output paths: walks the items, names each output,
// decodes the source and writes the target format, and collects the playlist.
// Knows no widgets: the conversion window shows what it reports through
// TConvertView and messages go through Platform().
#pragma once

#include <atomic>
#include <sys/stat.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "app/FolderWalk.h"
#include "app/common.h"
#include "audio/Bass.h"
#include "tags/ByteSource.h"
#include "convert/ListItem.h"

// An encoder that the abort button can stop between two chunks.
class TCancellable {
public:
  virtual ~TCancellable() = default;
  virtual void CancelEncoding() = 0;
};

// A failure that would fail every later item of a batch too (a full disk, the
// output folder gone): it ends the batch. Any other error belongs to its item,
// which is skipped and named while the batch goes on.
class EBatchStop : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What the conversion window shows of a running batch.
class TConvertView {
public:
  virtual ~TConvertView() = default;
  virtual void ShowFormatImage(const std::string& name) = 0;       // "WAV", "MP3", ...
  // LabelFP shows `name`, its hint `fullPath`; repainted at once.
  virtual void ShowOutputName(const std::string& name, const std::string& fullPath) = 0;
  virtual void ShowItemLabel(const std::string& text) = 0;         // LabelTP
  virtual void ShowProgress(int filePercent, int totalPercent) = 0;  // FP, TP
  // The batch's closing message, told by the window's own means (a desktop
  // notice while it is in the background); false: the message box tells it.
  virtual bool TellBatchEnd(const std::string&) { return false; }
};

// Outcome of one batch. Completed: every item converted in full. Incomplete: the
// batch ran to its end, but an item was skipped or its output cut short.
enum class TBatchResult { Completed, Incomplete, Aborted, Failed };

// Bytes of audio a WAV output holds at most: its RIFF sizes are 32-bit. A whole
// number of sample frames for any width of 1 to 4 bytes and 1 to 8 channels
// (10080 is the least common multiple of their frame sizes), and even.
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36 - (0xFFFFFFFFull - 36) % 10080;

class TBatchRun;
class TOutput;
class TTap;

// What a batch does beside ripping CD tracks (checksums, a log of the rip): it
// gives each CD track a tap on its pump and hears where the track went; after
// the batch it checks and records what was ripped. Items on worker threads
// share it, so its track calls take their own lock.
class TCDRipWatch {
public:
  virtual ~TCDRipWatch() = default;
  // A CD track is about to be read: the tap that sees its samples (the watch's own), or none.
  virtual TTap* StartTrack(const TAInfo& info) = 0;
  // The track was read, whole or not, into `output`.
  virtual void EndTrack(const TAInfo& info, TTap* tap, const std::string& output) = 0;
  // On the driver's thread once the items ended: what the completion message
  // adds. `goOn` turns false at the abort.
  virtual std::string BatchDone(bool aborted, const std::function<bool()>& goOn) = 0;
};

// What a batch does with a library added by folders (wavemill.conf, output/*).
struct TLibraryOptions {
  // "Store in this folder": the output keeps the source's folders below the
  // folder it was added from.
  bool KeepFolders = false;
  // An output at its place that is newer than its source is kept and its item
  // not converted; an older one is replaced once the new one is whole.
  bool SkipUpToDate = false;
  // Each output folder of the kept tree gets its source folder's cover pictures.
  bool CopyCovers = false;
};
TLibraryOptions ReadLibraryOptions();

class TConverter {
public:
  explicit TConverter(TConvertView* view = nullptr);

  // Button path: converts the items to target format 0 WAV, 1 MP3, 2 WMA, 3 OGG
  // (4 FLAC, 5 Opus) and shows the completion message. An item's own failure
  // skips and names it (FailedItems); an EBatchStop ends the batch: it is shown
  // through the general error report and the result is Failed.
  TBatchResult ConvertList(const std::vector<TListItem>& items, int targetFormat);
  // Job-list path (mode c): takes fns, checks it, converts its lines.
  TBatchResult ConvertJobFile();
  // The same over a list already taken (`read` is what Take() answered). The
  // list is removed after a run, kept beside fns when nothing could be done.
  TBatchResult ConvertJobList(TTakenJobList& taken, TListRead read);

  // Abort button: cancels the encoders of the running items, stops each of them
  // at its next block and stops the walk.
  void Abort();

  // The sources of JobList came from these folders (empty: named by themselves).
  std::vector<std::string> JobAddedFrom;

  // Items a batch converts at once. 1: one after the other on the calling
  // thread, which lets pending window messages run after every block. More:
  // each item on a worker thread of its own while the calling thread shows the
  // progress and takes the abort click; the outputs, their names and the
  // playlist are those of one at a time. 0: as many as the machine has cores.
  int Parallel = 0;

  void SetProgress(int percent);
  std::string CheckTargetFolder(const std::string& folder);
  void MakeOutputPath(const TAInfo& info, const std::string& ext);
  // Where the item's output goes before the uniqueness rule: beside its source,
  // or in TargetFolder (below it, the folders kept).
  std::string PlannedOutputPath(const TAInfo& info, const std::string& ext) const;
  // With SkipUpToDate: the item's earlier output of `format` (EarlierOutput)
  // is newer than its source; OutputPath is then that file.
  bool OutputUpToDate(int format, const TAInfo& info);
  // The output an earlier batch made from the item's source: of `planned` and
  // its numbered variants, the regular file whose record names the source
  // (`whole` set when it records the output as made whole); else `planned`
  // itself when it holds no record or one of a source that is gone. Never the
  // source itself, nor an output an earlier item of this batch made or kept.
  // Empty when none.
  std::string EarlierOutput(const TAInfo& info, const std::string& planned, bool& whole);
  // Records (best effort) that `output` was made from the item's source, whole or cut.
  void RecordSource(const std::string& output, const TAInfo& info, bool whole = true);

  // The library options of the batch, read when it starts; the folder the
  // current item was added from (TListItem::AddedFrom).
  TLibraryOptions Library;
  std::string AddedFrom;
  // Set when the item was left out for its output being up to date.
  bool UpToDate = false;
  // The old output that the one being written (OutputPath, a temporary name
  // beside it) replaces once it is whole; empty when none.
  std::string ReplaceTarget;
  // Creates OutputPath exclusively (CreateOutputFile), moving it to the next free
  // name when another writer took it meanwhile; the open descriptor is the caller's.
  int CreateOutput();
  // Creates `path` as CreateOutputFile does; the items of a batch create their
  // outputs in list order, each after the items before it created theirs or
  // ended without one, so that the names are those of one at a time.
  int CreateNamedOutput(std::string& path);
  // Creates `path` as CreateNamedOutput does and, unless it is already the
  // temporary file of a replacement, keeps it reserved, empty, while the
  // output goes into a temporary file beside it (StagingPath), whose
  // descriptor is returned. PutInPlace renames it into place.
  int CreateStagedOutput(std::string& path);
  // The temporary file a new output is written into; empty when none.
  std::string StagingPath;

  void ConvertToWav(TAInfo info);
  void ConvertToMp3(TAInfo info);
  void ConvertToOgg(TAInfo info);
  void ConvertToWma(TAInfo info);
  // Targets beyond the first four: FLAC (lossless, at the source's rate) and
  // Opus in .opus (48 kHz, OpusBitRate of the wanted rate); tags as Vorbis comments.
  void ConvertToFlac(TAInfo info);
  void ConvertToOpus(TAInfo info);
  // Encoder bit rate in bit/s for a WMA output: of the rates the encoder offers
  // for this sample rate and channel count, the one nearest the wanted kbit/s.
  int ChooseWmaRate(uint32_t sampleRate, bool mono, int wantedKbps);

  std::atomic<bool> AbortRequested{false};
  // The settings a batch works with, taken when it starts: the window may
  // change the live ones meanwhile. Outside a batch, the live ones.
  std::optional<TSettings> Snapshot;
  const TSettings& UsedSettings() const { return Snapshot ? *Snapshot : Settings(); }
  // The bit rate in kbit/s an item is encoded at (WantedBitRate of the settings used).
  int BitRateFor(const TAInfo& info) const;
  std::string TargetFolder;
  std::string OutputPath;
  // Set when the current item's output path created OutputPath.
  bool OutputCreated = false;
  // Set and cleared through SetActiveEncoder: the abort click may come from
  // another thread than the one encoding.
  TCancellable* ActiveEncoder = nullptr;
  void SetActiveEncoder(TCancellable* encoder);
  std::vector<std::string> JobList;
  int ItemCount = 0;
  int CurrentItem = 0;

  // Sources that could not be opened during the batch; named in the completion message.
  std::vector<std::string> UnreadableSources;
  // Outputs closed valid but holding less than their source: the source ended
  // early or failed while read, or a WAV reached kMaxWavDataBytes. Named in the
  // completion message.
  std::vector<std::string> CutShortOutputs;
  // Items that failed on their own (an encoder or the resampler refused the
  // source, an output name the system refuses): the item and the cause. Named
  // in the completion message; the batch went on.
  std::vector<std::string> FailedItems;
  // Outputs written without the item's cover, which their format could not hold.
  std::vector<std::string> PicturesLeftOut;
  // Audio bytes a WAV output may hold; lowered by tests.
  uint64_t MaxWavDataBytes = kMaxWavDataBytes;
  // Files a job list's folders give at most; lowered by tests.
  size_t MaxWalkFiles = kMaxWalkFiles;
  // Sees the CD tracks a batch rips; none when not set.
  std::shared_ptr<TCDRipWatch> CDRips;

private:
  friend class TBatchRun;
  std::string ItemLabel() const;
  void NoteUnreadable(const TAInfo& info);
  void NoteCutShort();
  // The skipped and cut-short items as the completion message lists them.
  std::string ItemsNote() const;
  // Removes the partial output of a failed write and throws the error, naming
  // the file and the system's cause `error`.
  [[noreturn]] void FailWrite(int error);
  // The same for an encoder library that tells its cause as a text. `stop`: the
  // failure meets every later item too (EBatchStop), else it is this item's.
  [[noreturn]] void FailWrite(const std::string& cause, bool stop = true);
  // Shows the completion message and removes the job list.
  TBatchResult Finish(const std::string& text);
  // Runs the output path of `format` on `info`; false when the format has none.
  bool ConvertItem(int format, const TAInfo& info);
  // An output written under a temporary name takes its place, with its record
  // (whole, or cut when aborted or cut short); an aborted replacement is removed
  // and the old output stays. An output whose file or folder was removed while
  // written fails: its item, or the batch when the folder is gone.
  void PutInPlace(const TAInfo& info);
  // Removes the item's output: its temporary file and its reserved name.
  void DiscardOutput();
  // The same when a temporary file is being written.
  void DiscardStaging();
  // Removes what killed runs left in `folder`, once a batch.
  void CleanFolder(const std::string& folder);
  // The name CreateStagedOutput reserved, to tell that it is still ours.
  struct stat Reserved {};
  // An earlier item of the running batch created, kept or replaces `path`.
  bool MadeThisBatch(const std::string& path);
  // This item keeps or replaces the old output `path`: later items leave it.
  void KeepOutput(const std::string& path);
  void ShowFormatImage(const std::string& name);
  // Writes the playlist; the completion message's line about it.
  std::string WritePlaylist(const std::vector<std::string>& playlist);
  // Every output path but MP3's: opens the item's source, creates OutputPath and
  // pumps the source through `output`; false when the source cannot be opened.
  bool PumpItem(const TAInfo& info, TOutput& output);

  // Says once a batch that the Vorbis library is missing; true the first time.
  bool FirstVorbisMissingReport();

  TConvertView* View;
  std::atomic<bool> VorbisMissingReported{false};
  std::mutex EncoderLock;  // guards ActiveEncoder
  // On the converter of a batch item: its batch and its index in the list.
  TBatchRun* Batch = nullptr;
  int BatchIndex = -1;
  // On the converter that drives a batch: the batch while it runs.
  TBatchRun* RunningBatch = nullptr;
  // Items left out with a message of their own (no encoder, a protected source,
  // a CD that is not ready, files beyond the walk's bound) and cover pictures
  // that could not be copied.
  int ItemsLeftOut = 0;
  // The batch's playlist could not be written (the old one was kept).
  bool PlaylistFailed = false;
};

// Why an item whose source gives not a single sample was skipped: no output is
// made for it.
constexpr const char* kNoAudio = "the source is empty: it holds no audio";

// Opus bit rate in kbit/s for a wanted one: the nearest of the slider's rates
// (lower on a tie), at most 256 kbit/s a channel as libopus allows.
int OpusBitRate(int wantedKbps, int channels);

// Opening an item's source for conversion: a CD track of its drive, or its file.
HSTREAM OpenItemSource(const TAInfo& info);

// The name that stands for an item in messages: its file, or a CD track's title.
std::string ItemName(const TAInfo& info);
// A CD item's track index: its file name, blanks removed, as a decimal number; -1 if none.
int ItemTrackIndex(const TAInfo& info);
// A buffered stream over a descriptor of CreateOutputFile; the descriptor is
// closed and std::runtime_error thrown when none can be made.
FILE* OpenOutputStream(int fd, const std::string& path);
// The error of a failed write to an output, whose partial file was removed.
std::string WriteErrorText(const std::string& path, int error);
std::string WriteErrorText(const std::string& path, const std::string& cause);
// done / length as a whole percentage, 0 when the length is unknown.
int PercentOf(uint64_t done, uint64_t length);

// A playlist's line for the output `path`: the path, or, when it holds a line
// break, its file URI with the break percent-encoded.
std::string PlaylistLine(const std::string& path);

// The first free name made from `path` by inserting "1" before its extension.
// Any entry counts as taken, a dangling symlink included; throws
// std::runtime_error when none of kMaxNameTries names is free.
std::string UniqueOutputName(const std::string& path);
constexpr int kMaxNameTries = 1000;
// The longest file name (the part after the last "/") the system takes, in bytes.
// Longer output names are cut at the end of their stem, keeping the extension.
constexpr size_t kMaxNameBytes = 255;
// Creates the file `path`, or the next free name by UniqueOutputName's rule, with
// O_CREAT|O_EXCL|O_NOFOLLOW: never over an existing entry, never through a symlink,
// and never the same file as another writer. `path` becomes the name created.
// Returns the descriptor (read-write); throws std::runtime_error when no name can be created.
int CreateOutputFile(std::string& path);
// `path` with the extension of its file-name part replaced by `ext`.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
