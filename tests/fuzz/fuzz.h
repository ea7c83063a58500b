// What the fuzz targets share: arguments decoded from the input bytes, caller arrays as heap blocks
// of exactly their documented size, and checks that abort with a message when a promise is broken.
//
// Every value is drawn by a selector byte: most selectors give a value in a range the target names
// (so that most inputs reach the solvers), the rest give the hostile values (NaN, infinities, -0,
// subnormals, extremes of int32, raw bit patterns). An exhausted input reads as zero bytes.
#ifndef TAVREL_TESTS_FUZZ_FUZZ_H
#define TAVREL_TESTS_FUZZ_FUZZ_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/storage.h"

namespace tavrel::fuzz {

[[noreturn]] inline void Fail(const char *target, const char *what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::fflush(stderr);
  std::abort();
}

inline std::uint64_t Bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline double FromBits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : p_(data), left_(size) {}

  std::uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  std::uint32_t U32() {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u = u << 8 | Byte();
    return u;
  }
  std::uint64_t U64() { return std::uint64_t{U32()} << 32 | U32(); }
  bool Flag() { return (Byte() & 1) != 0; }
  // The bytes not yet read.
  const std::uint8_t *Rest() const { return p_; }
  std::size_t Left() const { return left_; }

  // A size: selectors 0..223 give lo + (a 16-bit number mod (hi - lo + 1)), the rest a hostile value.
  std::int32_t Size(std::int32_t lo, std::int32_t hi) {
    const std::uint8_t s = Byte();
    if (s < 224) {
      const std::uint32_t u = std::uint32_t{Byte()} << 8 | Byte();
      return lo + static_cast<std::int32_t>(u % static_cast<std::uint32_t>(hi - lo + 1));
    }
    static const std::int32_t kHostile[] = {
        -1, 0, 1, 2, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 1 << 30, (1 << 30) + 1,
        -(1 << 30), 46341, -46341, 65536, 858993460, 1 << 29};
    const std::uint8_t k = static_cast<std::uint8_t>(s - 224);
    if (k < sizeof kHostile / sizeof kHostile[0]) return kHostile[k];
    return static_cast<std::int32_t>(U32());  // any bit pattern
  }

  // A real: selectors 0..223 give a value in [lo, hi] (log-uniform when lo > 0 and hi/lo > 100),
  // the rest a special value or a raw bit pattern.
  double Real(double lo, double hi) {
    const std::uint8_t s = Byte();
    if (s < 224) {
      const double u = (std::uint32_t{Byte()} << 8 | Byte()) / 65535.0;
      if (lo > 0 && hi / lo > 100) return lo * std::pow(hi / lo, u);
      return lo + (hi - lo) * u;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    static const double kSpecial[] = {
        nan, -nan, inf, -inf, 0.0, -0.0, 4.9406564584124654e-324, -4.9406564584124654e-324,
        2.2250738585072009e-308, 2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308,
        1.0, -1.0, 0.5, 2.0, 1e-300, 1e300, -1e-300, 1e-20, 1e20, 1.0000000000000002, 0.9999999999999999,
        -1e-320, 1e-160, 1e160, 3.0, 0.25, 1e-3, 1e3};
    const std::uint8_t k = static_cast<std::uint8_t>(s - 224);
    if (k < sizeof kSpecial / sizeof kSpecial[0]) return kSpecial[k];
    return FromBits(U64());  // any bit pattern: signalling NaNs and payloads included
  }

 private:
  const std::uint8_t *p_;
  std::size_t left_;
};

// A caller's array: one heap block of exactly count elements (none for a null array), so that a
// sanitizer or valgrind reports any access past it. A copy keeps the bits for later comparison.
template <class T>
class Array {
 public:
  Array() = default;
  explicit Array(std::size_t count) : count_(count), data_(static_cast<T *>(std::malloc(Bytes(count)))) {
    if (data_ == nullptr) Fail("fuzz", "no memory for a caller array");
  }
  Array(const Array &) = delete;
  Array &operator=(const Array &) = delete;
  Array(Array &&o) noexcept : count_(o.count_), data_(o.data_) { o.data_ = nullptr, o.count_ = 0; }
  Array &operator=(Array &&o) noexcept {
    std::swap(count_, o.count_);
    std::swap(data_, o.data_);
    return *this;
  }
  ~Array() { std::free(data_); }

  T *get() const { return data_; }
  std::size_t size() const { return count_; }
  T &operator[](std::size_t i) const { return data_[i]; }
  std::string Copy() const {
    return data_ ? std::string(reinterpret_cast<const char *>(data_), count_ * sizeof(T)) : "";
  }
  bool Same(const std::string &copy) const { return Copy() == copy; }
  void Fill(T value) const {
    for (std::size_t i = 0; i < count_; ++i) data_[i] = value;
  }

 private:
  static std::size_t Bytes(std::size_t count) { return count == 0 ? 1 : count * sizeof(T); }
  std::size_t count_ = 0;
  T *data_ = nullptr;
};

// A value that no call computes, to show that an output was left alone.
constexpr double kSentinel = -7.25e300;

// The storage seam: input byte values 0..5 make that request of the call fail, any other value
// makes none fail. Reset before each call; after it, the blocks still held must be none.
inline std::int64_t FailAt(Input &in) {
  const std::uint8_t b = in.Byte();
  return b < 6 ? b : -1;
}
inline bool SeamFailed(std::int64_t failAt) { return failAt >= 0 && seam::Requests() > failAt; }

// The texts of the graduation functions' codes and their declaration blocks, as documented.
inline std::string CodeText(std::int32_t rc) {
  switch (rc) {
    case 11: return "rc=11.  Order must be less than number of elements.\r\n";
    case 12: return "rc=12.  Order must be 1, 2, 3, or 4.\r\n";
    case 13: return "rc=13.  One or more of the weights is negative.\r\n";
    case 14: return "rc=14.  The smoothness factor is not positive.\r\n";
    case 15: return "rc=15.  The factor for fit to a table must be in the range [0,1].\r\n";
    case 16: return "rc=16.  The weights must be non-negative.\r\n";
    case -21: return "rc=-21.  Difference matrix is not positive definite.  Cannot solve.\r\n";
    case -2: case -3: case -4: case -5:
      return "rc=" + std::to_string(rc) + ".  Program cannot allocate sufficient space.\r\n";
    case -11: case -12: case -31: return "Unknown return code.  rc=" + std::to_string(rc) + "\r\n";
    default: return "";
  }
}

inline std::string Declaration(int kind) {
  return std::string("C Declare:\n") +
         (kind == 1 ? "int TavrelL1G(long n, long order, double h,\n"
                    : "int TavrelL2G(long row, long col, long horder, long vorder, double h, double v,\n") +
         "   double *raw, double *weight,\n"
         "   double *grad, double *stat, char *msg)\n";
}

// The message buffer: exactly size bytes, filled with a pattern that no message contains.
class Message {
 public:
  explicit Message(std::size_t size) : buf_(size) { std::memset(buf_.get(), '~', size); }
  char *get() const { return buf_.get(); }

  bool Untouched() const {
    for (std::size_t i = 0; i < buf_.size(); ++i)
      if (buf_[i] != '~') return false;
    return true;
  }
  // One zero-terminated string within the buffer, equal to the code's text and the declaration.
  bool Holds(std::int32_t rc, int kind) const {
    const void *end = std::memchr(buf_.get(), '\0', buf_.size());
    if (end == nullptr) return false;
    const std::string text = CodeText(rc);
    return !text.empty() && std::string(buf_.get()) == text + Declaration(kind);
  }

 private:
  Array<char> buf_;
};

inline bool AllFinite(const double *x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

inline bool Within(const double *x, std::size_t n, double lo, double hi) {
  for (std::size_t i = 0; i < n; ++i)
    if (!(x[i] >= lo && x[i] <= hi)) return false;  // NaN fails
  return true;
}

// The caller's arrays of a graduation, read from the input element by element: raw and weight,
// then table and tweight when the tables are given. Without readable arrays (a size that the
// argument tests refuse before reading) all four are null. Their bits are kept, to show that the
// call leaves them alone.
struct Observations {
  Array<double> raw, weight, tweight, table;
  std::string raw0, weight0, tweight0, table0;

  Observations(Input &in, bool readable, std::size_t m, bool tables) {
    if (readable) {
      raw = Array<double>(m);
      weight = Array<double>(m);
      for (std::size_t e = 0; e < m; ++e) {
        raw[e] = in.Real(-1e3, 1e3);
        weight[e] = in.Real(1e-3, 1e3);
      }
      if (tables) {
        tweight = Array<double>(m);
        table = Array<double>(m);
        for (std::size_t e = 0; e < m; ++e) {
          table[e] = in.Real(-1e3, 1e3);
          tweight[e] = in.Real(1e-3, 1e3);
        }
      }
    }
    raw0 = raw.Copy(), weight0 = weight.Copy(), tweight0 = tweight.Copy(), table0 = table.Copy();
  }
  bool NegativeWeight() const { return Any(weight, [](double w) { return w < 0.0; }); }
  // A weight that is NaN or infinite, or such a table weight where the table takes part: the
  // diagonal element it joins, and so that element's pivot, is not finite.
  bool NonFiniteWeight(double factor) const {
    auto bad = [](double w) { return !std::isfinite(w); };
    return Any(weight, bad) || (!(factor == 0.0) && Any(tweight, bad));
  }
  bool NegativeTableWeight() const { return Any(tweight, [](double w) { return w < 0.0; }); }
  bool Unchanged() const {
    return raw.Same(raw0) && weight.Same(weight0) && tweight.Same(tweight0) && table.Same(table0);
  }
  // Every value in the ranges where the system is positive definite with room to spare and cannot
  // overflow; the table's only when it takes part (factor not 0).
  bool Moderate(double factor) const {
    const std::size_t m = raw.size();
    return Within(weight.get(), m, 1e-3, 1e3) && Within(raw.get(), m, -1e3, 1e3) &&
           (factor == 0.0 || (Within(tweight.get(), m, 1e-3, 1e3) && Within(table.get(), m, -1e3, 1e3)));
  }

 private:
  template <class Test>
  static bool Any(const Array<double> &a, Test test) {
    for (std::size_t e = 0; e < a.size(); ++e)
      if (test(a[e])) return true;
    return false;
  }
};

// What a graduation call gave: its code, and grad (m elements) and stat (5), which start as the
// sentinel.
struct Graduated {
  std::int32_t rc = 0;
  Array<double> grad, stat;

  Graduated(bool readable, std::size_t m) : grad(readable ? Array<double>(m) : Array<double>()), stat(5) {
    grad.Fill(kSentinel);
    stat.Fill(kSentinel);
  }
  bool Untouched() const { return Count(grad) == grad.size() && Count(stat) == 5; }
  bool GradWritten() const { return Count(grad) == 0; }
  bool SameBits(const Graduated &o) const {
    return rc == o.rc && grad.Same(o.grad.Copy()) && stat.Same(o.stat.Copy());
  }

 private:
  static std::size_t Count(const Array<double> &a) {  // elements still holding the sentinel
    std::size_t k = 0;
    for (std::size_t i = 0; i < a.size(); ++i) k += Bits(a[i]) == Bits(kSentinel);
    return k;
  }
};

}  // namespace tavrel::fuzz

#endif  // TAVREL_TESTS_FUZZ_FUZZ_H
