#include "glycin-loader/trapped_calls.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zidiz::glycin {
namespace {

// si_code of a SIGSYS that a seccomp filter raised.
constexpr int kSeccompTrap = 1;

void FailTrappedCall(int, siginfo_t* info, void* context) {
  if (info->si_code != kSeccompTrap) return;
  // exit_group is off the list too. Failing it would leave the process alive
  // with GIO's threads, so the process is ended the way glycin ends it.
  if (info->si_syscall == SYS_exit_group) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGKILL);
  auto* registers = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  registers->gregs[REG_RAX] = -ENOSYS;
#elif defined(__aarch64__)
  registers->regs[0] = static_cast<uint64_t>(-ENOSYS);
#endif
}

}  // namespace

void AnswerTrappedCalls() {
#if defined(__x86_64__) || defined(__aarch64__)
  struct sigaction action {};
  action.sa_sigaction = FailTrappedCall;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSYS, &action, nullptr);
#endif
}

}  // namespace zidiz::glycin
