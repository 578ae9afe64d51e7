// SPDX-License-Identifier: GPL-3.0-or-later
// MP3 output: a TLameCoder per item, its ID3v2 tag written before the audio and
// its ID3v1 tag after it.
#include "app/Platform.h"
#include "convert/Convert.h"
#include "convert/LameCoder.h"
#include "convert/OutputTags.h"
#include "tags/ID3v1.h"

void TConverter::ConvertToMp3(TAInfo info) {
  ShowFormatImage(kTargetFormats[1].Picture);
  MakeOutputPath(info, kTargetFormats[1].Extension);

  {
    TLameCoder coder;
    // The abort button reaches the encoder only while it exists.
    struct TActiveScope {
      TConverter& Owner;
      TActiveScope(TConverter& owner, TCancellable* encoder) : Owner(owner) { Owner.SetActiveEncoder(encoder); }
      ~TActiveScope() { Owner.SetActiveEncoder(nullptr); }
    } active(*this, &coder);

    if (info.CDDrive != -1) {
      coder.CDSource = true;
      coder.CDDrive = info.CDDrive;
      coder.CDTrack = ItemTrackIndex(info);
    }
    coder.OnProgress = [this](TLameCoder* sender, uint16_t percent) {
      SetProgress(percent);
      // An abort that came before the coder started (this item waited for its
      // turn or opened its source meanwhile) stops it at its next chunk too.
      if (AbortRequested) sender->CancelEncoding();
    };
    coder.AddInputFile(info.FileName);
    coder.AddOutputFile(OutputPath);
    coder.CreateOutput = [this](std::string& path) { return CreateStagedOutput(path); };
    coder.SetBitrate(uint32_t(BitRateFor(info)));
    // The tag goes in after the audio, an aborted file included, through the
    // file the coder created.
    TID3v1 tag;
    tag.SetTitle(info.Title);
    tag.SetAlbum(info.Album);
    tag.SetArtist(info.Artist);
    tag.SetComment(info.Comment);
    tag.SetGenreCode(uint8_t(info.GenreIndex));  // -1 becomes 255, no genre
    tag.SetYear(info.Year);
    coder.Trailer.resize(TID3v1::kTagSize);
    tag.Build(coder.Trailer.data());
    // In front, the texts whole and in Unicode, which ID3v1 cuts to 30 characters of ISO-8859-1.
    // The track number, further tags and cover too.
    coder.Header = BuildID3v2Tag(ID3v2TextsOf(info));
    // The name the coder created may differ from the one shown: another writer took it.
    auto taken = [&] {
      if (coder.CreatedFiles.empty()) return;
      OutputCreated = true;
      if (coder.CreatedFiles[0] == OutputPath) return;
      OutputPath = coder.CreatedFiles[0];
      if (View) View->ShowOutputName(FileNamePart(OutputPath), OutputPath);
    };
    TTap* rip = info.CDDrive != -1 && CDRips ? CDRips->StartTrack(info) : nullptr;
    if (rip) coder.Taps.push_back(rip);
    try {
      coder.EncodeFiles();
    } catch (const ELameError& e) {
      taken();
      // A failed write (a full disk) would fail the items after it too.
      if (e.SystemError) {
        OutputCreated = false;
        throw EBatchStop(e.what());
      }
      throw;
    } catch (...) {
      taken();
      throw;
    }
    taken();
    if (rip) CDRips->EndTrack(info, rip, OutputPath);
    if (!coder.UnreadableInputs.empty()) NoteUnreadable(info);
    if (!coder.CutInputs.empty()) NoteCutShort();
    PutInPlace(info);
  }
}
