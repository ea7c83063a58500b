#include "output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; the child process below is given this
// environment.
extern char **environ;
#endif

namespace tavrel_cli {
namespace {

std::string Extension(const std::string &path) {
  // A dot before the last slash belongs to a folder: out.d/plot has no extension, while plot.PNG
  // gives png.
  const std::size_t slash = path.find_last_of("/\\"), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

void WriteStandardOutput(const std::string &bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  // The flush forces buffered bytes out, so an error that comes late, such as a full disk, shows
  // here; ferror also reports a failure of the fwrite above.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw OutputError("cannot write the standard output");
}

}  // namespace

std::string PictureFormat(const std::string &path) {
  const std::string e = Extension(path);
  if (e.empty() || e == "svg") return "svg";
  return e == "png" || e == "pdf" ? e : "";
}

#if defined(_WIN32)

void Deliver(const std::vector<Output> &outputs) {
  std::vector<std::pair<std::string, std::string>> moves;  // temporary, path
  const auto clean = [&] {
    for (const auto &m : moves) DeleteFileA(m.first.c_str());
  };
  for (const Output &o : outputs) {
    if (o.path == "-") continue;
    const std::string temporary = o.path + ".tmp-" + std::to_string(GetCurrentProcessId());
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << o.bytes;
    out.close();
    // Recorded before the stream is tested, so that clean also deletes the file whose writing
    // failed.
    moves.emplace_back(temporary, o.path);
    if (!out) {
      clean();
      throw OutputError("cannot write " + o.path);
    }
  }
  for (std::size_t k = 0; k < moves.size(); ++k)
    if (!MoveFileExA(moves[k].first.c_str(), moves[k].second.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      // The first k files are already in place and their temporary names are gone. Dropping them
      // leaves the failed move at the front: with k = 1 of 3, two temporary files are deleted and
      // the message names the second path.
      moves.erase(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(k));
      clean();
      throw OutputError("cannot write " + moves.front().second);
    }
  for (const Output &o : outputs)
    if (o.path == "-") WriteStandardOutput(o.bytes);
}

namespace {

// path made absolute, with "." and ".." resolved, in lower case as NTFS compares names.
std::string Canonical(const std::string &path) {
  std::vector<char> full(32768);
  const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  std::string s(full.data(), n);
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The volume and index of the file at path, or of the standard handle which where path is "-"
// (only where that is a file on a disk, not a console or a pipe); false where there is none.
bool Identify(const std::string &path, DWORD which, BY_HANDLE_FILE_INFORMATION &info) {
  if (path == "-") {
    const HANDLE h = GetStdHandle(which);
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, &info);
  }
  const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

bool SameFile(const std::string &a, DWORD wa, const std::string &b, DWORD wb) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return Identify(a, wa, ia) && Identify(b, wb, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

bool SameDestination(const std::string &a, const std::string &b) {
  if (a == b) return true;
  if (a == "-" || b == "-") return false;
  return Canonical(a) == Canonical(b) || SameFile(a, 0, b, 0);
}

bool Overwrites(const std::string &output, const std::string &input) {
  if (output != "-" && input != "-" && Canonical(output) == Canonical(input)) return true;
  return SameFile(output, STD_OUTPUT_HANDLE, input, STD_INPUT_HANDLE);
}

std::string Picture(const std::string &svg, const std::string &path) {
  const std::string e = Extension(path);
  if (e == "png" || e == "pdf")
    throw OutputError("cannot draw " + path +
                      ": PNG and PDF need rsvg-convert, which this build does not run; "
                      "write SVG instead");
  return svg;
}

#else

namespace {

[[noreturn]] void Fail(const std::string &path, int error) {
  throw OutputError("cannot write " + path + ": " + std::strerror(error));
}

std::string Folder(const std::string &path) {
  // plot.svg gives ".", /plot.svg gives "/", and out/plot.svg gives "out".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// path with every symbolic link along its last component followed: the file that a write to
// path reaches. A link that points nowhere yields the path it points to, which is then created.
std::string Resolve(const std::string &path) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    // Links that point at each other would never end; after 40 steps this is reported as a loop.
    if (hops == 40) Fail(path, ELOOP);
    // The size of a link is normally the length of its target, but some file systems report 0,
    // hence the 255. readlink adds no terminating zero, so the length comes from n.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = readlink(p.c_str(), target.data(), target.size() - 1);
    if (n < 0) Fail(path, errno);
    const std::string to(target.data(), static_cast<std::size_t>(n));
    // A relative target counts from the folder of the link, not from the working directory:
    // out/a.svg pointing to b.svg leads to out/b.svg.
    p = !to.empty() && to[0] == '/' ? to : Folder(p) + "/" + to;
  }
}

bool WriteAll(int fd, const std::string &bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, which rules out an endless
    // loop.
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// One output on its way: a temporary file beside a regular file, or the bytes for a file that is
// written in place.
class Pending {
 public:
  // Keeps a pointer to the bytes, not a copy, so the Output must outlive this object.
  explicit Pending(const Output &o) : shown_(o.path), bytes_(&o.bytes) {
    if (o.path == "-") {
      kind_ = kStandard;
      return;
    }
    path_ = Resolve(o.path);
    struct stat st;
    const bool exists = stat(path_.c_str(), &st) == 0;
    // Only a file that does not exist yet may fail here; any other error, such as a folder that
    // may not be searched, stops the run.
    if (!exists && errno != ENOENT) Fail(shown_, errno);
    if (exists && S_ISDIR(st.st_mode)) throw OutputError("cannot write " + shown_ + ": it is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
      kind_ = kInPlace;  // a device or a FIFO: there is nothing to rename over
      return;
    }
    kind_ = kReplace;
    std::vector<char> name(path_.begin(), path_.end());
    const char suffix[] = ".tmp-XXXXXX";  // beside the file, so that the rename stays on one file system
    // sizeof counts the terminating zero, which mkstemp needs. It replaces the X characters in
    // place, so the name is read back afterwards.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) Fail(shown_, errno);
    temporary_ = name.data();
    // mkstemp makes the file private: an existing file keeps its mode (and owner, where the user
    // may give it), a new one gets the mode of any file the user creates.
    mode_t mode;
    if (exists) {
      mode = st.st_mode & 07777;
      // The owner too, where the user may give it (root may; others only a group of their own).
      if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
    } else {
      // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a
      // new file mode 0644.
      mode = umask(0);
      umask(mode);
      mode = 0666 & ~mode;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, *bytes_);
    // The bytes are forced to disk before the rename, so that a crash does not leave the new name
    // on an incomplete file.
    ok = fsync(fd) == 0 && ok;
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) Fail(shown_, saved);
  }
  Pending(const Pending &) = delete;
  Pending &operator=(const Pending &) = delete;
  ~Pending() {
    if (!temporary_.empty()) unlink(temporary_.c_str());
  }

  void WriteInPlace() const {
    if (kind_ != kInPlace) return;
    // Neither creates nor truncates, since the target exists and is no regular file. O_NOCTTY
    // keeps a terminal from becoming the controlling terminal of the process.
    const int fd = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Fail(shown_, errno);
    bool ok = WriteAll(fd, *bytes_);
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) Fail(shown_, saved);
  }
  void Rename() {
    if (kind_ != kReplace) return;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(shown_, errno);
    // The temporary name no longer exists; clearing it tells the destructor that nothing is left
    // to remove.
    temporary_.clear();
  }
  void WriteStandard() const {
    if (kind_ == kStandard) WriteStandardOutput(*bytes_);
  }

 private:
  enum Kind { kStandard, kReplace, kInPlace } kind_ = kStandard;
  std::string shown_, path_, temporary_;
  const std::string *bytes_;
};

}  // namespace

void Deliver(const std::vector<Output> &outputs) {
  std::vector<std::unique_ptr<Pending>> pending;
  for (const Output &o : outputs) pending.push_back(std::make_unique<Pending>(o));
  for (const auto &p : pending) p->WriteInPlace();
  for (const auto &p : pending) p->Rename();
  for (const auto &p : pending) p->WriteStandard();
}

namespace {

bool RealPath(const std::string &path, std::string &real) {
  char *r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return false;
  real = r;
  std::free(r);
  return true;
}

// The file that a write to path reaches (Resolve), by its real path (links and ".." resolved)
// where it exists, else by the real path of its folder and its name.
std::string Canonical(const std::string &path) {
  const std::string p = Resolve(path);
  std::string real;
  if (RealPath(p, real)) return real;
  const std::size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !RealPath(Folder(p), real)) return p;
  return (real == "/" ? real : real + "/") + name;
}

// The device and inode of the file at path, or of descriptor fd where path is "-" (only where
// that is a regular file: a terminal or a pipe is no file that can be replaced); false where
// there is none.
bool Identify(const std::string &path, int fd, struct stat &st) {
  if (path == "-") return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return stat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string &a, int fa, const std::string &b, int fb) {
  struct stat sa, sb;
  return Identify(a, fa, sa) && Identify(b, fb, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool SameDestination(const std::string &a, const std::string &b) {
  if (a == b) return true;
  if (a == "-" || b == "-") return false;
  return Canonical(a) == Canonical(b) || SameFile(a, -1, b, -1);
}

bool Overwrites(const std::string &output, const std::string &input) {
  if (output != "-" && input != "-" && Canonical(output) == Canonical(input)) return true;
  return SameFile(output, STDOUT_FILENO, input, STDIN_FILENO);
}

std::string Picture(const std::string &svg, const std::string &path) {
  const std::string format = Extension(path);
  if (format != "png" && format != "pdf") return svg;
  const auto fail = [&](const std::string &why) { throw OutputError("cannot draw " + path + ": " + why); };

  // rsvg-convert reads the SVG from a private temporary file and writes the picture to a pipe.
  const char *tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrel-plot-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) fail(std::string("no temporary file: ") + std::strerror(errno));
  // Removes the SVG file on every way out, including the exceptions thrown by fail. It points into
  // name, which must therefore not change from here on.
  const std::unique_ptr<const char, void (*)(const char *)> remove(name.c_str(), [](const char *n) { unlink(n); });
  bool ok = WriteAll(fd, svg);
  ok = close(fd) == 0 && ok;
  if (!ok) fail(std::string("no temporary file: ") + std::strerror(errno));

  int out[2];
  if (pipe(out) != 0) fail(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = "rsvg-convert", option = "--format", kind = format;
  char *argv[] = {program.data(), option.data(), kind.data(), name.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "rsvg-convert", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its copy of the write end, or the read loop below would never see the
  // end of the data.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    fail("rsvg-convert, which draws PNG and PDF, cannot be run (" + std::string(std::strerror(spawned)) +
         "; Debian: apt-get install librsvg2-bin); a name ending in .svg needs nothing else");
  }
  // The pipe is emptied before the wait: a child with more output than the pipe holds would
  // otherwise block while the parent waits for it.
  std::string picture;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    picture.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An empty picture counts as failure even with exit status 0. A child ended by a signal has no
  // exit status to show.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || picture.empty())
    fail("rsvg-convert failed" +
         (WIFEXITED(status) ? " with exit status " + std::to_string(WEXITSTATUS(status)) : std::string()));
  return picture;
}

#endif

}  // namespace tavrel_cli
