// The message that the graduation functions leave in the caller's buffer on a non-zero code.
#ifndef TAVREL_GRADUATION_RC_MSG_H
#define TAVREL_GRADUATION_RC_MSG_H

#include <cstdint>

namespace tavrel {

// Writes the code's text, "C Declare:\n" and the declaration of TavrelL1G (kind 1) or TavrelL2G
// (any other kind) into msg, which must hold 199 bytes (kind 1) or 235 (otherwise).
void RcMsg(int32_t code, int32_t kind, char *msg) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_RC_MSG_H
