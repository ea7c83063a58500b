// Output files that appear whole or not at all: the text goes to a temporary file in the folder
// of the destination, which is renamed into place only once every byte is written.
#ifndef TAVREL_TOOLS_OUTPUT_H
#define TAVREL_TOOLS_OUTPUT_H

#include <stdexcept>
#include <string>

namespace tavrel_cli {

// A file that could not be written.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PendingFile {
 public:
  // Writes text to a new temporary file beside path; throws OutputError.
  PendingFile(const std::string &path, const std::string &text);
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;
  ~PendingFile();  // removes the temporary file unless it was committed

  void Commit();  // renames it to path; throws OutputError

 private:
  std::string path_, temporary_;
};

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_OUTPUT_H
