/*
 * Builds a failure text in a fixed buffer by appending pieces, each number first turned into
 * characters and then passed to the text overload, which alone advances used_ and keeps the
 * terminator.
 */
#include "fit/message.h"

#include <charconv>
#include <cstring>

#include "tavrel/fit.h"

namespace tavrel {

Message::Message(const char *function, int32_t code) noexcept : code_(code) {
  text_[0] = '\0';
  *this << function << " rc=" << code << ": ";
}

Message &Message::operator<<(const char *text) noexcept {
  // One byte stays reserved for the terminator: with used_ at 250, room is 5 and a longer text is
  // cut to its first 5 bytes; at 255 further appends add nothing.
  const auto room = static_cast<std::int64_t>(sizeof text_) - 1 - used_;
  auto n = static_cast<std::int64_t>(std::strlen(text));
  if (n > room) n = room;
  std::memcpy(text_ + used_, text, static_cast<std::size_t>(n));
  used_ += n;
  text_[used_] = '\0';
  return *this;
}

Message &Message::operator<<(std::int64_t n) noexcept {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of space.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits - 1, n);
  *r.ptr = '\0';
  return *this << digits;
}

Message &Message::operator<<(double x) noexcept {
  char digits[32];
  const auto r = std::to_chars(digits, digits + sizeof digits - 1, x);
  *r.ptr = '\0';
  return *this << digits;
}

Message &Message::operator<<(Digits d) noexcept {
  // Sign, point and an exponent such as e-308 add at most 7 characters, so up to 24 significant
  // digits fit.
  char digits[32];
  const auto r = std::to_chars(digits, digits + sizeof digits - 1, d.x, std::chars_format::general, d.n);
  *r.ptr = '\0';
  return *this << digits;
}

int32_t Message::To(char *msg) const noexcept {
  // The extra byte carries the terminator.
  if (msg != nullptr) std::memcpy(msg, text_, static_cast<std::size_t>(used_ + 1));
  return code_;
}

int32_t Failure(char *msg, const char *function, int32_t code) noexcept {
  Message m(function, code);
  switch (code) {
    case TAVREL_FIT_NO_STORAGE: m << "scratch storage could not be obtained"; break;
    case TAVREL_FIT_NOT_POSDEF:
      m << "the system is not positive definite at the smoothing: the positive weights do not determine "
           "the graduation, or the smoothing is too large for the arithmetic";
      break;
    case TAVREL_FIT_NO_CONVERGENCE: m << "the iterations did not converge within maxit"; break;
    default: m << "unknown code"; break;
  }
  return m.To(msg);
}

}  // namespace tavrel
