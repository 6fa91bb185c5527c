// glycin 1.2's sandbox lets through only the system calls on its list and
// traps the rest with SIGSYS, which would kill the loader. GIO makes a few
// calls outside the list whose failure it tolerates (setsockopt when it makes
// a socket object), so a trapped call is made to fail with ENOSYS instead.
#pragma once

namespace zidiz::glycin {

// Installs the SIGSYS handler; where this processor's registers are not
// known, it installs nothing and a trapped call ends the loader as before.
void AnswerTrappedCalls();

}  // namespace zidiz::glycin
