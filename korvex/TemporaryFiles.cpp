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

void remove_watched_and_end(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const pid_t self = ::getpid();
  // The file-size limit reached by a write of this process: the write fails (EFBIG) and the
  // program reports it, as it reports a full disk. From elsewhere the signal ends the process.
  if (signal == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == self) {
    errno = saved;
    return;
  }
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

// The signals whose default action ends the process and that another process (or a limit)
// sends: they wait while a temporary is made.
constexpr int sent_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGPIPE, SIGALRM,   SIGXCPU, SIGXFSZ,
                                SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Those the program raises itself by a fault or an abort: they cannot wait.
constexpr int fault_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

template <class Visit>
void for_each_ending_signal(Visit visit) {
  for (const int signal : sent_signals) visit(signal);
  for (const int signal : fault_signals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) visit(signal);
}

void install_handler() {
  for_each_ending_signal([](int signal) {
    struct sigaction old;
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = remove_watched_and_end;
    ::sigfillset(&action.sa_mask);  // no second signal while the paths are removed
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(signal, &action, nullptr);
  });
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
  for (const int signal : sent_signals) ::sigaddset(&ending, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) ::sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &previous_);
}

TemporaryCreation::~TemporaryCreation() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace korvex
