// Where the examples write their CSV and pictures: the folder given at build time (out/ in the
// build tree of the examples), made when it is missing.
#ifndef TAVREL_EXAMPLES_EXAMPLE_OUTPUT_H
#define TAVREL_EXAMPLES_EXAMPLE_OUTPUT_H

#include <charconv>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// Writes text to the file name in the output folder and returns its path.
inline std::string WriteOutput(const std::string &name, const std::string &text) {
  const std::filesystem::path dir = TAVREL_EXAMPLE_OUT;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

// A number in the shortest form that reads back to the same double: 0.002404086948 stays so.
inline std::string Exact(double x) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
}

#endif  // TAVREL_EXAMPLES_EXAMPLE_OUTPUT_H
