// Temporary paths removed by the handler of the signals that end a program.
#include "korvex/TemporaryFiles"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace korvex {

namespace {

constexpr int watch_slots = 16;

struct watched_path {
  char path[PATH_MAX];
  volatile std::sig_atomic_t used;
  volatile std::sig_atomic_t directory;
  volatile pid_t owner;
};

watched_path watched[watch_slots];

void remove_watched_and_end(int signal) {
  const int saved = errno;
  const pid_t self = ::getpid();
  for (const bool directories : {false, true})  // files first: a directory must be empty
    for (watched_path& slot : watched) {
      if (!slot.used || slot.owner != self || (slot.directory != 0) != directories) continue;
      if (directories)
        ::rmdir(slot.path);
      else
        ::unlink(slot.path);
    }
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered with the default action once the handler returns
  errno = saved;
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void install_handler() {
  for (const int signal : ending_signals) {
    struct sigaction old;
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_watched_and_end;
    ::sigfillset(&action.sa_mask);  // no second signal while the paths are removed
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int watch_temporary(const char* path, bool directory) noexcept {
  static const bool installed = (install_handler(), true);
  (void)installed;
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < watch_slots; i++) {
    watched_path& slot = watched[i];
    if (slot.used) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.directory = directory;
    slot.owner = ::getpid();
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before it is used
    slot.used = 1;
    return i;
  }
  return -1;
}

void unwatch_temporary(int slot) noexcept {
  if (slot >= 0 && slot < watch_slots) watched[slot].used = 0;
}

TemporaryCreation::TemporaryCreation() noexcept {
  sigset_t ending;
  ::sigemptyset(&ending);
  for (const int signal : ending_signals) ::sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &previous_);
}

TemporaryCreation::~TemporaryCreation() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace korvex
