// The message that goes with a failure code: "TavrelFit1 rc=7: weight[3] is -1, ...". Numbers are
// written by the library itself (shortest round-trip form), so that the text is the same bytes on
// every platform.
#ifndef TAVREL_FIT_MESSAGE_H
#define TAVREL_FIT_MESSAGE_H

#include <cstdint>

namespace tavrel {

// A number written to n significant digits (correctly rounded), as 2.57e+14.
struct Digits {
  double x;
  int n;
};

class Message {
 public:
  Message(const char *function, int32_t code) noexcept;
  Message &operator<<(const char *text) noexcept;
  Message &operator<<(std::int64_t n) noexcept;
  Message &operator<<(int32_t n) noexcept { return *this << static_cast<std::int64_t>(n); }
  Message &operator<<(double x) noexcept;
  Message &operator<<(Digits d) noexcept;
  int32_t code() const noexcept { return code_; }
  // Copies the text into msg (TAVREL_FIT_MSG_SIZE bytes) when msg is not null; returns the code.
  int32_t To(char *msg) const noexcept;

 private:
  char text_[256];
  std::int64_t used_ = 0;
  int32_t code_;
};

// The text of a failure found after the arguments were accepted (storage, a singular system,
// no convergence).
int32_t Failure(char *msg, const char *function, int32_t code) noexcept;

}  // namespace tavrel

#endif  // TAVREL_FIT_MESSAGE_H
