// Forking of the workers, the shared control and data blocks, joining and summing of the
// workers' results.
#include "korvex/Fork_controller"

#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "korvex/Timers"
#include "korvex/complex"
#include "korvex/whole_line_errors"

namespace korvex {

namespace {

// Id cell value left by the controlling process when no data block will come in this run.
constexpr int no_data_block = -2;

// The most recently made live controller; each links to the one before it.
Fork_controller* current_controller = nullptr;
thread_prefix_hook_t hook_before_controllers = nullptr;

// The shown number is one above the id: the controlling process, with id 0, writes "T1: " and the
// first worker "T2: ".
std::ostream& controller_thread_prefix(std::ostream& ostr) {
  if (current_controller) ostr << 'T' << current_controller->id() + 1 << ": ";
  return ostr;
}

// The pause of 500 nanoseconds yields the processor between reads of a shared cell. An early
// wake-up by a signal does no harm, as the caller tests the cell again.
void poll_pause() {
  const timespec pause = {0, 500};
  nanosleep(&pause, nullptr);
}

// A signal handler may interrupt waitpid before the child has ended; without the retry a live
// worker would be taken for a failed one.
pid_t wait_retrying(pid_t pid, int& status) {
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Before a fork this keeps buffered text from being copied into the workers and printed more than
// once; before _exit, which does not flush stdio buffers, it keeps a worker's last output from
// being lost.
void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::wcout.flush();
  std::wcerr.flush();
  std::wclog.flush();
  std::fflush(nullptr);
  flush_partial_error_line();
}

}  // namespace

Warning<Failed>& fork_active_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "Fork_controller destroyed while still active - processes not cleaned up", &warning_root, 3);
  return *warning;
}

Warning<Failed>& shared_attach_warning() {
  static StaticWarning<Warning<Failed>> warning("Attaching shared memory to process failed",
                                                &warning_root, 3);
  return *warning;
}

Warning<Failed>& shared_request_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "Request for shared memory failed (try reducing number of data size / processors used).",
      &warning_root, 3);
  return *warning;
}

// Returns the aligned address, or null if the request or attachment fails and the warning does not
// throw. A block that is already large enough is returned as it is, while growing one is refused
// because its address may be in use. An alignment of 0 asks for none.
void* shared_memory_obj::create(size_t n, size_t alignment) {
  if (alignment & (alignment - 1))
    throw InvalidParameter("shared_memory_obj: alignment must be power of 2");
  // The padding leaves room to move the start up to the boundary: 100 bytes at alignment 16 claim
  // 115. A sum that would overflow becomes SIZE_MAX, so it cannot wrap to a small request.
  if (alignment) n = (n > SIZE_MAX - (alignment - 1)) ? SIZE_MAX : n + (alignment - 1);
  if (size_ >= n) return aligned_;
  if (aligned_) throw Failed("Can't resize shared memory block");
  const int id = shmget(IPC_PRIVATE, n, IPC_CREAT | 0600);
  if (id < 0) {
    char claim[48];
    std::snprintf(claim, sizeof claim, " Claim: %zu bytes", n);
    shared_request_warning().raise(claim);
    return nullptr;
  }
  void* block;
  try {
    block = attach(id, true, n, alignment);
  } catch (...) {
    shmctl(id, IPC_RMID, nullptr);
    throw;
  }
  // Marked for removal at once: the segment stays while a process is attached (Linux lets the
  // workers attach it still) and goes with the last one, also when a process is killed.
  shmctl(id, IPC_RMID, nullptr);
  return block;
}

// The object must be empty, since a second attachment would lose the address needed to detach the
// first. Members are set only after shmat succeeds, so a failure leaves the object empty.
void* shared_memory_obj::attach(int id, bool owner, size_t n, size_t alignment) {
  if (base_) throw Failed("shared_memory_obj::attach: can't resize");
  void* const block = shmat(id, nullptr, 0);
  if (block == reinterpret_cast<void*>(-1)) {
    shared_attach_warning().raise();
    return nullptr;
  }
  id_ = id;
  owner_ = owner;
  base_ = block;
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  if (alignment) address = (address + alignment - 1) / alignment * alignment;
  aligned_ = reinterpret_cast<void*>(address);
  size_ = n;
  return aligned_;
}

// A worker inherits the attachments of the controlling process through fork, so the old one is
// dropped before the published segment is attached.
void* shared_memory_obj::reattach(int id, size_t n, size_t alignment) {
  detach();
  return attach(id, false, n, alignment);
}

// Clearing the members makes a second call harmless and lets create or attach be used again.
void shared_memory_obj::detach() noexcept {
  if (!base_) return;
  shmdt(base_);
  if (owner_) shmctl(id_, IPC_RMID, nullptr);
  base_ = nullptr;
  aligned_ = nullptr;
  size_ = 0;
}

// The constructor only lays out the shared control block and registers the controller; start does
// the forking. The calling process counts among nprocs, so there is one worker fewer than that.
Fork_controller::Fork_controller(size_t nprocs, int verbose) : nprocs_(nprocs), verbose_(verbose) {
  read_wall_clock(start_time_);
  scratch_time_ = start_time_;
  if (nprocs <= 1)
    throw InvalidParameter("Fork_controller: must be initialised with >1 processor!");
  if (nprocs > INT_MAX) throw Failed("Fork_controller: failed to make control block");
  // Id cell, one pid per worker, then one 64-bit run count per worker at an 8-byte
  // boundary, then the chunk counter.
  const size_t workers = nprocs - 1;
  // With nprocs = 3 the id cell and two pids take 12 bytes, the counters start at 16, the chunk
  // counter at 32, and the payload is 40 bytes.
  const size_t counters_offset = (4 * nprocs + 7) / 8 * 8;
  const size_t chunk_offset = counters_offset + 8 * workers;
  const size_t payload = chunk_offset + 8;
  char* const block = static_cast<char*>(control_.create(payload, 8));
  if (!block) throw Failed("Fork_controller: failed to make control block");
  // The id cell holds -1 while no data block has been announced, no_data_block when none will
  // come, and otherwise the id of the segment to attach.
  write_id_cell(-1);
  pids.create(static_cast<long>(workers), reinterpret_cast<int*>(block + 4));
  counters.create(static_cast<long>(workers), reinterpret_cast<size_t*>(block + counters_offset));
  next_chunk_ = reinterpret_cast<size_t*>(block + chunk_offset);
  if (chunk_offset + 8 > payload) throw InternalError("Fork_controller: memory usage overrun");
  for (size_t k = 0; k < workers; k++) pids[k] = 0;

  previous_ = current_controller;
  if (!current_controller)
    hook_before_controllers = set_thread_prefix_hook(controller_thread_prefix);
  current_controller = this;
}

// Workers still running are reported but not joined. The warning may be set to throw, so
// everything it raises is caught to keep an exception from leaving the destructor.
Fork_controller::~Fork_controller() {
  if (isactive()) {
    Warning<Failed>& warning = fork_active_warning();
    try {
      if (warning.effective_type() == 5) {
        std::cerr << "[suppressing exception] ";
        warning.raise_with_type(2);
      } else {
        warning.raise();
      }
    } catch (...) {
    }
  }
  data_.detach();
  release_control();
  closelog();

  // Controllers need not be destroyed in reverse order of creation. One in the middle of the chain
  // is unlinked by pointing its successor at its predecessor; the earlier prefix hook returns once
  // the chain is empty.
  if (current_controller == this) {
    current_controller = previous_;
  } else {
    for (Fork_controller* later = current_controller; later; later = later->previous_)
      if (later->previous_ == this) {
        later->previous_ = previous_;
        break;
      }
  }
  if (!current_controller) set_thread_prefix_hook(hook_before_controllers);
}

// The volatile read makes a polling loop fetch the cell from shared memory on every pass.
int Fork_controller::read_id_cell() const noexcept {
  return *static_cast<const volatile int*>(control_.aligned());
}

void Fork_controller::write_id_cell(int value) noexcept {
  *static_cast<volatile int*>(control_.aligned()) = value;
}

// The controlling process looks at slot 0, which start fills last, so it counts as active only
// when all workers exist. A worker looks at its own slot.
bool Fork_controller::isactive() const noexcept {
  if (pids.empty()) return false;
  const size_t slot = id_ ? static_cast<size_t>(id_ - 1) : 0;
  return static_cast<const volatile int*>(pids.vector())[slot] != 0;
}

size_t Fork_controller::count_missing(size_t value) const noexcept {
  const volatile size_t* const published = counters.vector();
  size_t missing = 0;
  for (size_t k = 0; k < counters.size(); k++)
    if (published[k] != value) missing++;
  return missing;
}

// Returns in every process: the controlling one keeps its id and each worker leaves with the id of
// its slot. If a fork fails, the workers already started are killed and reaped before the
// exception.
void Fork_controller::start() {
  if (isactive()) throw Failed("Fork_controller::start: fork already done");
  if (!control_.aligned()) throw Failed("Fork_controller::start: called after cleanup");
  // A data block kept from an earlier run is what workers find until this run publishes.
  write_id_cell(data_.aligned() ? data_.segment_id() : -1);
  // The chunk counter has to be zero before the first fork, because a worker may start taking
  // chunks while others are still being created.
  __atomic_store_n(next_chunk_, size_t(0), __ATOMIC_SEQ_CST);
  flush_standard_streams();
  // From here several processes write to one standard error.
  write_errors_in_whole_lines();
  volatile int* const slots = pids.vector();
  const pid_t parent = getpid();
  for (size_t k = nprocs_ - 1; k-- > 0;) {
    const pid_t pid = fork();
    if (pid < 0) {
      reap_started_workers();
      write_errors_as_they_come();
      throw Failed("Fork_controller failed to create slaves");
    }
    if (pid == 0) {
      // A worker whose controlling process dies (a signal) ends too, rather than waiting on
      // the shared cells for ever.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before prctl took effect, in which case no signal would come; a
      // changed parent pid reveals that.
      if (getppid() != parent) _exit(1);
      wait_for_identity();
      return;
    }
    slots[k] = pid;
  }
}

// A worker finds its id by looking for its own pid in the slots, which the controlling process
// fills from the highest down. A pid found below an empty slot does not count yet, and the scan
// repeats. A full table without the pid is an error.
void Fork_controller::wait_for_identity() {
  const int self = getpid();
  const volatile int* const slots = pids.vector();
  for (;;) {
    bool empty_seen = false;
    for (size_t k = nprocs_ - 1; k-- > 0;) {
      const int pid = slots[k];
      if (pid == self) {
        if (!empty_seen) {
          id_ = static_cast<int>(k) + 1;
          return;
        }
        break;
      }
      if (pid == 0) empty_seen = true;
    }
    if (!empty_seen) throw Failed("Fork_controller: failed to identify myself");
  }
}

// Clearing each slot after its worker is reaped makes isactive false again, so start may be
// retried.
void Fork_controller::reap_started_workers() noexcept {
  volatile int* const slots = pids.vector();
  for (size_t k = 0; k < pids.size(); k++) {
    const pid_t pid = slots[k];
    if (!pid) continue;
    kill(pid, SIGKILL);
    int status;
    wait_retrying(pid, status);
    slots[k] = 0;
  }
}

// Every process, the controlling one included, works on one contiguous range, and the last takes
// the remainder: 10 steps over 4 processes give 0-2, 2-4, 4-6 and 6-10, with the ends excluded.
void Fork_controller::run(BaseThreadFunction& work, size_t nsteps) {
  if (!isactive()) throw Failed("Fork_controller::run: called before controller start called");
  const size_t index = static_cast<size_t>(id_);
  const size_t chunk = nsteps / nprocs_;
  const size_t end = (index == nprocs_ - 1) ? nsteps : (index + 1) * chunk;
  work(index * chunk, end, index, nsteps, nprocs_ - 1);
  log("Finished run");
}

// Processes draw chunk numbers from the shared counter, so faster ones do more. With 10 steps and
// chunks of 4 there are three: 0-4, 4-8 and 8-10. The counter goes back to zero in start, so one
// start serves one chunked loop.
void Fork_controller::run_in_chunks(BaseThreadFunction& work, size_t nsteps, size_t chunk) {
  if (!isactive()) throw Failed("Fork_controller::run: called before controller start called");
  if (chunk == 0) throw InvalidParameter("Fork_controller::run_in_chunks");
  const size_t index = static_cast<size_t>(id_);
  const size_t nchunks = nsteps / chunk + (nsteps % chunk ? 1 : 0);
  for (;;) {
    // The atomic increment gives each number to a single process; a process stops at its first
    // number past the last chunk.
    const size_t taken = __atomic_fetch_add(next_chunk_, size_t(1), __ATOMIC_SEQ_CST);
    if (taken >= nchunks) break;
    const size_t start = taken * chunk;
    work(start, std::min(nsteps, start + chunk), index, nsteps, nprocs_ - 1);
  }
  log("Finished run");
}

// Controlling process and workers must make matching calls: the former creates the block and
// publishes its id, the latter poll until the id appears. Null means that no block could be had
// and the warning did not throw.
void* Fork_controller::ensuredata(size_t bytes, size_t alignment) {
  if (bytes == 0) throw InvalidParameter("Fork_controller::ensuredata");
  if (data_.aligned() && bytes == datasize_ && alignment == dataalign_) {
    if (ismaster()) write_id_cell(data_.segment_id());
    return data_.aligned();
  }
  void* block = nullptr;
  if (ismaster()) {
    try {
      block = data_.create(bytes, alignment);
    } catch (...) {
      // Workers may already be polling, so a failure has to be published too or they would wait
      // on.
      write_id_cell(no_data_block);
      throw;
    }
    write_id_cell(block ? data_.segment_id() : no_data_block);
  } else {
    int id;
    while ((id = read_id_cell()) == -1) poll_pause();
    if (id != no_data_block) {
      // Only a block that holds the whole request is taken: the controlling process never
      // replaces a published block by a larger one within a run.
      const size_t padding = alignment ? alignment - 1 : 0;
      shmid_ds status;
      if (shmctl(id, IPC_STAT, &status) != 0 || status.shm_segsz < padding ||
          status.shm_segsz - padding < bytes)
        shared_attach_warning().raise();
      else
        block = data_.reattach(id, bytes, alignment);
    }
  }
  if (!block) {
    // A size of 0 cannot match a later request, as zero bytes are refused above, so the next call
    // does not take the shortcut.
    datasize_ = 0;
    return nullptr;
  }
  datasize_ = bytes;
  dataalign_ = alignment;
  return block;
}

// Workers do not return from here: they flush and exit. The controlling process waits for all of
// them and returns false if one failed.
bool Fork_controller::join() {
  if (!isactive()) throw Failed("Fork_controller:join called when no processes active");
  log("joining");
  closelog();
  if (!ismaster()) {
    // The controlling process owns the files and segments: no exit-time clean-up here.
    flush_standard_streams();
    _exit(0);
  }
  // Workers still waiting for a data block learn that none will come.
  if (read_id_cell() == -1) write_id_cell(no_data_block);
  volatile int* const slots = pids.vector();
  bool ok = true;
  for (size_t k = nprocs_ - 1; k-- > 0;) {
    int status = -1;
    if (wait_retrying(slots[k], status) < 0) {
      std::perror("waitpid");
      status = -1;
      // The low seven bits hold a terminating signal and the next eight the exit code: a worker
      // killed by SIGKILL gives 9, one that calls _exit(1) gives 256. The loop goes on after a
      // failure so that the other workers are still reaped.
      ok = false;
    } else if ((status & 0x7f) != 0 || ((status >> 8) & 0xff) != 0) {
      ok = false;
    }
    if (verbose_) {
      char line[64];
      std::snprintf(line, sizeof line, "%zu exit status: %i", k, status);
      log(line);
    }
  }
  for (size_t k = 0; k < pids.size(); k++) slots[k] = 0;
  write_errors_as_they_come();
  return ok;
}

// In a worker that is still active, join ends the process, so the release below is done by the
// controlling process. After it, start refuses to run.
void Fork_controller::cleanup() {
  if (isactive()) join();
  if (ismaster()) {
    data_.detach();
    release_control();
  }
}

// The lists are views into the control block and must be emptied with it; the empty pids list is
// what makes isactive false afterwards.
void Fork_controller::release_control() noexcept {
  control_.detach();
  pids.create(0, nullptr);
  counters.create(0, nullptr);
  next_chunk_ = nullptr;
}

// Text goes to the log file if one is open, otherwise to standard output when verbose. The time is
// measured from construction, not from start.
void Fork_controller::log(const char* text) {
  FILE* const out = logfile_ ? logfile_ : (verbose_ ? stdout : nullptr);
  if (!out) return;
  read_wall_clock(scratch_time_);
  timespec_subtract(scratch_time_, start_time_);
  std::fprintf(out, "Process %i: %s (at time +%g minutes)\n", id_, text,
               timespec_to_seconds(scratch_time_) / 60.0);
  std::fflush(out);
}

// If the file cannot be opened, logfile_ stays null and log falls back to its verbose output.
void Fork_controller::openlog(const char* path) {
  closelog();
  logfile_ = std::fopen(path, "w");
  if (!logfile_) parallel_log_warning().raise(path);
}

void Fork_controller::closelog() noexcept {
  if (!logfile_) return;
  std::fclose(logfile_);
  logfile_ = nullptr;
}

template <class T>
void Fork_controller::sum(BaseList<T> dest, const BaseList<T>& src) {
  const size_t n = src.size();
  if (dest.size() != n) throw Mismatch("Fork_controller::sum", n, dest.size());
  T* const block = static_cast<T*>(ensuredata((nprocs_ - 1) * n * sizeof(T), 16));
  if (!block) throw Failed("sum_join: failed to allocate shared memory buffer");
  // Every process raises its own copy, so the values agree within a run. A worker publishes the
  // number after its data, and a count left from an earlier run does not match.
  runcount_++;
  if (!ismaster()) {
    const size_t slot = static_cast<size_t>(id_ - 1);
    BaseList<T> own(static_cast<long>(n), block + slot * n);
    own = src;
    static_cast<volatile size_t*>(counters.vector())[slot] = runcount_;
  }
  if (!join())
    throw Failed("sum_join: at least one process terminated abnormally - calculation invalid");
  if (count_missing(runcount_)) throw Failed("sum_join: not all process provided data");
  dest = src;
  // Slots are added in a fixed order after all workers have ended, so rounding does not depend on
  // which finished first. For n = 4, worker 2 has elements 4 to 7 of the block.
  for (size_t k = nprocs_ - 1; k-- > 0;) {
    const T* const slot = block + k * n;
    for (size_t i = 0; i < n; i++) dest[i] += slot[i];
  }
}

template void Fork_controller::sum(BaseList<complex>, const BaseList<complex>&);
template void Fork_controller::sum(BaseList<double>, const BaseList<double>&);

}  // namespace korvex
