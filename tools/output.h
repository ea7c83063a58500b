// The outputs of a run, which appear whole or not at all. Each is written where it cannot be seen
// first: a regular file (or the file a symbolic link names, followed to its end) to a temporary
// file beside it, which takes the old file's mode; anything else that exists (a device, a FIFO)
// cannot be replaced and is written in place, once every temporary file is ready. Only then are
// the temporary files renamed over their files. "-" is standard output, written last.
#ifndef TAVREL_TOOLS_OUTPUT_H
#define TAVREL_TOOLS_OUTPUT_H

#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel_cli {

// An output that could not be written, or a picture that could not be drawn. Exit 1.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Output {
  std::string path;  // "-": standard output
  std::string bytes;
};

// Writes every output as above; throws OutputError, with the outputs not yet written left as they were.
void Deliver(const std::vector<Output> &outputs);

// Whether two paths name one destination: the same text, the same path once links and ".." are
// resolved (a file not there yet by its resolved folder and its name), or the same file by
// another name (a hard link).
bool SameDestination(const std::string &a, const std::string &b);

// Whether writing output would reach input, a file that the run reads, as SameDestination
// compares them. "-" is standard output as an output and standard input as an input: each reaches
// the regular file that it is redirected to or from, if any.
bool Overwrites(const std::string &output, const std::string &input);

// The formats of a picture, by the ending of its name (any case): ".svg", ".png", ".pdf", and SVG
// for a name with no ending ("-", a device, a FIFO). Empty for a name that ends otherwise.
std::string PictureFormat(const std::string &path);

// The picture for path: PNG or PDF for a name ending in .png or .pdf, drawn from the SVG by
// rsvg-convert (Debian: librsvg2-bin), found on PATH; the SVG itself otherwise (PictureFormat).
std::string Picture(const std::string &svg, const std::string &path);

}  // namespace tavrel_cli

#endif  // TAVREL_TOOLS_OUTPUT_H
