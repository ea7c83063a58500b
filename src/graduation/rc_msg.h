// The message that the graduation functions leave in the caller's buffer on a non-zero code.
#ifndef TAVREL_GRADUATION_RC_MSG_H
#define TAVREL_GRADUATION_RC_MSG_H

#include <cstdint>

namespace tavrel {

// Whose declaration ends the message.
enum class MsgKind { kL1G, kL2G };

// Writes the code's text, "C Declare:\n" and the declaration of TavrelL1G or TavrelL2G into msg,
// which must hold TAVREL_L1G_MSG_SIZE or TAVREL_L2G_MSG_SIZE bytes.
void RcMsg(int32_t code, MsgKind kind, char *msg) noexcept;

}  // namespace tavrel

#endif  // TAVREL_GRADUATION_RC_MSG_H
