// MP3 output: a TLameCoder per item, then the item's ID3v1 tag.
#include "app/Platform.h"
#include "convert/Convert.h"
#include "convert/LameCoder.h"

void TConverter::ConvertToMp3(TAInfo info) {
  ShowFormatImage("MP3");
  MakeOutputPath(info, ".mp3");

  {
    TLameCoder coder;
    // The abort button reaches the encoder only while it exists.
    struct TActiveScope {
      TConverter& Owner;
      TActiveScope(TConverter& owner, TCancellable* encoder) : Owner(owner) { Owner.ActiveEncoder = encoder; }
      ~TActiveScope() { Owner.ActiveEncoder = nullptr; }
    } active(*this, &coder);

    if (info.CDDrive != -1) {
      coder.CDSource = true;
      coder.CDDrive = info.CDDrive;
      coder.CDTrack = ItemTrackIndex(info);
    }
    coder.OnProgress = [this](TLameCoder*, uint16_t percent) { SetProgress(percent); };
    coder.AddInputFile(info.FileName);
    coder.AddOutputFile(OutputPath);
    coder.SetBitrate(uint32_t(WantedBitRate(info.BitRate)));
    coder.EncodeFiles();
    if (!coder.UnreadableInputs.empty()) NoteUnreadable(info);
  }
}
