// A digest of Exp, Log and Pow over a fixed set of arguments, to compare builds bit for bit:
// the tests hold the value that every platform must give. Only integer operations choose the
// arguments, so they are the same everywhere.
#ifndef TAVREL_TESTS_ELEMENTARY_ELEMENTARY_BITS_H
#define TAVREL_TESTS_ELEMENTARY_ELEMENTARY_BITS_H

#include <cstdint>
#include <cstring>

#include "elementary/elementary.h"

namespace tavrel::testing {

// FNV-1a over the bits of count results of each function.
inline std::uint64_t ElementaryDigest(int count) {
  std::uint64_t state = 0x9e3779b97f4a7c15u, digest = 0xcbf29ce484222325u;
  auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  auto real = [](std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  };
  auto add = [&digest](double y) {
    std::uint64_t u;
    std::memcpy(&u, &y, sizeof u);
    for (int k = 0; k < 8; ++k) digest = (digest ^ ((u >> (8 * k)) & 0xff)) * 0x100000001b3u;
  };
  for (int i = 0; i < count; ++i) {
    const std::uint64_t u = next(), v = next();
    // x in [-2^(k+1), 2^(k+1)) for k from -60 to 9 (0x3c3 .. 0x408): the whole range of Exp.
    add(Exp(real((u & 0x800fffffffffffffu) | ((0x3c3 + v % 70) << 52))));
    add(Log(real(u >> 1)));  // every positive double, subnormals and infinity included
    add(Log(real(0x3fe0000000000000u | (v >> 12))));  // [0.5, 1)
    const std::int64_t e = static_cast<std::int64_t>(v % 161) - 80;
    add(Pow(static_cast<double>(u % 262) * 0.5, e));   // ages and half ages
    add(Pow(real(u & 0xbfffffffffffffffu), e % 8));    // |z| below 2, negative z
    add(Pow(real(0x3ff0000000000000u | (u >> 40)), static_cast<std::int64_t>(v >> 20)));
  }
  return digest;
}

}  // namespace tavrel::testing

#endif  // TAVREL_TESTS_ELEMENTARY_ELEMENTARY_BITS_H
