#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel_cli {

#if defined(_WIN32)

PendingFile::PendingFile(const std::string &path, const std::string &text) : path_(path) {
  temporary_ = path + ".tmp-" + std::to_string(GetCurrentProcessId());
  std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw OutputError("cannot write " + path);
}

PendingFile::~PendingFile() {
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
}

void PendingFile::Commit() {
  if (!MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw OutputError("cannot write " + path_);
  temporary_.clear();
}

#else

PendingFile::PendingFile(const std::string &path, const std::string &text) : path_(path) {
  const auto fail = [&](const char *what) {
    throw OutputError("cannot write " + path + ": " + what + std::strerror(errno));
  };
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".tmp-XXXXXX";  // beside path, so that the rename stays on one file system
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(name.data());
  if (fd < 0) fail("");
  temporary_ = name.data();
  // mkstemp makes the file private; the output gets the permissions of any file the user creates.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t at = 0; ok && at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    errno = saved;
    fail("");
  }
}

PendingFile::~PendingFile() {
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

void PendingFile::Commit() {
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw OutputError("cannot write " + path_ + ": " + std::strerror(errno));
  temporary_.clear();
}

#endif

}  // namespace tavrel_cli
