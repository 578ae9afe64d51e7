// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/TestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "cd/CDTracks.h"

// Gives tests a throwaway home, a local server process, media files made on the spot and the
// output of other programs. The classes change state outside themselves (environment variables, a
// child process, the file size limit) when constructed and undo it when destroyed, so their
// lifetime marks how long the change holds. The media helpers build shell commands, pass paths
// through Quote and hand them to Run. MakeLibraryTree combines them into a folder tree and returns
// the paths the current user can read.
TTempHome::TTempHome() {
  char tmpl[] = "/tmp/wavemill-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  Dir = tmpl;
  const std::string runtime = Dir + "/run";
  // The XDG rules want the runtime folder open to its owner alone, hence 0700. The other folders
  // below are only named, not created.
  if (::mkdir(runtime.c_str(), 0700) != 0) throw std::runtime_error("mkdir failed: " + runtime);
  const std::pair<const char*, std::string> folders[] = {
      {"HOME", Dir},
      {"XDG_CONFIG_HOME", Dir + "/config"},
      {"XDG_DATA_HOME", Dir + "/data"},
      {"XDG_CACHE_HOME", Dir + "/cache"},
      {"XDG_RUNTIME_DIR", runtime},
  };
  for (const auto& [name, value] : folders) {
    const char* old = std::getenv(name);
    // An unset variable and an empty one both save "", so the flag decides between setenv and
    // unsetenv on the way out. The old value is taken before setenv replaces it.
    Saved.push_back({name, old ? old : "", old != nullptr});
    setenv(name, value.c_str(), 1);
  }
}

TTempHome::~TTempHome() {
  for (const TSaved& s : Saved) {
    if (s.Set) setenv(s.Name.c_str(), s.Value.c_str(), 1);
    else unsetenv(s.Name.c_str());
  }
  // A folder without permissions, such as the one MakeLibraryTree locks, cannot be emptied by rm
  // until its owner may enter it again, so chmod runs first.
  Run("chmod -R u+rwx " + Quote(Dir) + " 2>/dev/null; rm -rf " + Quote(Dir));
}

// Starts the script with its output on a pipe and blocks until it has printed its port line, so
// the port is known once the constructor returns. If python3 cannot be started, the pipe ends
// without a line and Port becomes 0.
TTestServer::TTestServer(const std::string& state) {
  int out[2];
  if (pipe(out) != 0) return;
  Pid = fork();
  if (Pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string script = std::string(WAVEMILL_TESTS_DIR) + "/cddb_server.py";
    execlp("python3", "python3", script.c_str(), state.c_str(), (char*)nullptr);
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // process.
    _exit(127);
  }
  // While the parent held a write end itself, the read below would never see the end of the pipe
  // if the child died silently.
  close(out[1]);
  std::string line;  // the port, up to its line end
  char c;
  while (Pid > 0 && line.size() < 16 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  Port = std::atoi(line.c_str());
}

TTestServer::~TTestServer() {
  // kill with 0 or -1 would signal a whole process group or every process it may reach.
  if (Pid <= 0) return;
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
}

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0.
bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so "a" to "aa" ends: "aba" gives "aabaa".
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Collects standard output only. The exit status is dropped, and a command that could not be
// started gives an empty text.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A file that cannot be opened gives no bytes, which the fixture helpers below take as missing.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? int64_t(in.tellg()) : -1;
}

// codecArgs goes in unquoted so that it can hold several options.
void MakeTone(const std::string& path, double seconds, const std::string& codecArgs) {
  std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=" +
                    std::to_string(seconds) + "' " + codecArgs + " " + Quote(path);
  if (!Run(cmd)) throw std::runtime_error("ffmpeg failed: " + cmd);
}

// Without args the fixture is copied byte for byte; with them ffmpeg rewrites the container and
// copies the streams without encoding again.
void LossySource(const std::string& name, const std::string& path, const std::string& args) {
  const std::string fixture = std::string(WAVEMILL_TESTS_DIR) + "/data/lossy/" + name;
  if (args.empty()) {
    const std::vector<uint8_t> bytes = ReadFileBytes(fixture);
    if (bytes.empty()) throw std::runtime_error("no fixture " + fixture);
    WriteFileBytes(path, bytes);
    return;
  }
  const std::string cmd = "ffmpeg -v error -y -i " + Quote(fixture) + " -map 0 -c copy " + args + " " + Quote(path);
  if (!Run(cmd)) throw std::runtime_error("ffmpeg failed: " + cmd);
}

void LongMp3Source(const std::string& path, int times) {
  const std::vector<uint8_t> once = ReadFileBytes(std::string(WAVEMILL_TESTS_DIR) + "/data/lossy/s44-noinfo.mp3");
  if (once.empty()) throw std::runtime_error("no fixture s44-noinfo.mp3");
  std::vector<uint8_t> bytes;
  // MP3 is a run of frames, so copies laid end to end play as one longer stream.
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
  WriteFileBytes(path, bytes);
}

// The closing slash keeps the prefix test in MakeLibraryTree from matching a sibling whose name
// merely begins with "Locked".
std::string LockedFolder(const std::string& root) { return root + "/Locked/"; }

std::vector<std::string> MakeLibraryTree(const std::string& root) {
  struct TFile {
    const char* Name;
    const char* CodecArgs;  // a lossless tone; else the kept lossy source Fixture
    const char* Fixture;
  };
  // In walk order; "2 Two" before "10 Ten", folders where their names stand.
  const TFile files[] = {
      {"Artist A/Album 1/01 Intro.wav", "-c:a pcm_s16le", nullptr},
      {"Artist A/Album 1/2 Two.mp3", nullptr, "s44.mp3"},
      {"Artist A/Album 1/10 Ten.flac", "-c:a flac", nullptr},
      {"Artist A/Album 2/01 Intro.ogg", nullptr, "s44.ogg"},
      {"Artist A/Album 2/02 Opus.opus", nullptr, "s48.opus"},
      {"Artist A/Album 2/03 Aac.m4a", nullptr, "s44.m4a"},
      {"Artist A/Album 2/04 Aiff.aiff", "-c:a pcm_s16be", nullptr},
      {"Artist A/Album 2/05 Wma.wma", nullptr, "s44.wma"},
      {"Artist B/01 Intro.wav", "-c:a pcm_s16le", nullptr},
      {"Locked/hidden.wav", "-c:a pcm_s16le", nullptr},
      {"top.wav", "-c:a pcm_s16le", nullptr},
  };
  std::vector<std::string> made;
  for (const TFile& f : files) {
    const std::string path = root + "/" + f.Name;
    Run("mkdir -p " + Quote(path.substr(0, path.rfind('/'))));
    if (f.Fixture) LossySource(f.Fixture, path);
    else MakeTone(path, 0.3, f.CodecArgs);
    // Root reads the locked folder all the same.
    if (path.compare(0, LockedFolder(root).size(), LockedFolder(root)) != 0 || ::geteuid() == 0) made.push_back(path);
  }
  WriteFileText(root + "/Artist A/Album 1/cover.jpg", "album one cover");
  WriteFileText(root + "/Artist A/Album 1/notes.txt", "not music");
  WriteFileText(root + "/Artist A/Album 2/folder.jpg", "album two cover");
  WriteFileText(root + "/Artist A/Album 2/list.m3u", "01 Intro.ogg\n");
  // The link's target is relative to "Artist B", so it leads back to root and forms a loop for a
  // walk that follows links.
  Run("ln -s .. " + Quote(root + "/Artist B/Back up"));
  // Locking comes last because hidden.wav had to be written inside first.
  Run("chmod 000 " + Quote(LockedFolder(root)));
  return made;
}

std::vector<uint8_t> FfmpegDecode(const std::string& path, const std::string& sampleFormat) {
  std::string raw = path + ".ffmpeg.raw";
  Run("ffmpeg -v error -y -i " + Quote(path) + " -f " + sampleFormat + " " + Quote(raw));
  std::vector<uint8_t> bytes = ReadFileBytes(raw);
  std::remove(raw.c_str());
  return bytes;
}

// The output options strip section wrappers and key names, leaving the bare value of the first
// audio stream.
std::string Probe(const std::string& path, const std::string& entry) {
  std::string out = Capture("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                            " -of default=nw=1:nk=1 " + Quote(path));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TFileSizeLimit::TFileSizeLimit(uint64_t bytes) {
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  OldSoft = limit.rlim_cur;
  OldHard = limit.rlim_max;
  // With the signal ignored, a write beyond the limit fails with an error instead of ending the
  // process.
  OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves: an unprivileged process may raise it again up to the hard one.
  limit.rlim_cur = rlim_t(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TFileSizeLimit::~TFileSizeLimit() {
  struct rlimit limit;
  limit.rlim_cur = rlim_t(OldSoft);
  limit.rlim_max = rlim_t(OldHard);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, OldHandler);
}

TListItem TestItem(const std::string& caption, const std::string& source, int genreIndex, int drive) {
  TListItem item;
  item.Title = caption;
  item.FileName = source;
  item.SetGenre(genreIndex);
  item.CDDrive = drive;
  return item;
}


std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else out += c;
  }
  return out + "\"";
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<TListItem> ListDrivesWithoutLookup(const std::vector<int>& drives) {
  std::vector<TListItem> items;
  TVectorItemList list(items);
  const uint8_t access = Settings().CDDBAccess;
  // The setting is shared, so the old value goes back after the last drive.
  Settings().CDDBAccess = 0;
  for (int drive : drives) ListCDTracks(list, drive);
  Settings().CDDBAccess = access;
  return items;
}
