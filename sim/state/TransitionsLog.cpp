// The transitions log.
#include "sim/state/TransitionsLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "korvex/Warnings"
#include "sim/input/HistogramMaker.h"
#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"

// Writes spectral lines as text or binary records to one stream shared by the functions here.
// Opening closes the former log and picks the file mode from the histogram flags; log_transition
// then formats each record in a local buffer and passes it to stdio, or directly to the descriptor
// during a parallel calculation. A null stream means no log, and logging and flushing then do
// nothing. Failed writes throw with the name of the log.
double log_threshold = 0.0;

namespace {

std::FILE* log_stream = nullptr;

ThreadWarning<korvex::Failed>& open_failed_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("failed to open transitions stream",
                                                      &program_warning, 3);
  return w;
}

std::string log_name;  // of the open log, for messages

[[noreturn]] void write_failed() {
  throw korvex::Failed(("could not write the transitions log '" + log_name + "'").c_str());
}

// The record, at most three doubles.
size_t format_record(char* buffer, size_t size, const korvex::complex& amplitude, double frequency) {
  const int flags = histogram_flags_word;
  const bool real_only = flags & TRANSITIONS_REAL;
  if (!(flags & TRANSITIONS_BINARY)) {
    // Amplitude 0.5-0.25i at 1200 Hz gives "0.5 -0.25 1200", or "0.5 1200" with real only. A %g
    // number takes at most 13 characters, so three with separators fit the caller's 64 bytes.
    const int n = real_only ? std::snprintf(buffer, size, "%g %g\n", real(amplitude), frequency)
                            : std::snprintf(buffer, size, "%g %g %g\n", real(amplitude),
                                            imag(amplitude), frequency);
    return static_cast<size_t>(n);
  }
  double values[3] = {real(amplitude), imag(amplitude), frequency};
  // The frequency moves over the imaginary part so that the two values to be copied are adjacent.
  if (real_only) values[1] = frequency;
  const size_t count = real_only ? 2 : 3;
  // A record is 24 bytes as doubles or 12 as floats, and 16 or 8 with real only.
  if (flags & TRANSITIONS_DOUBLE) {
    std::memcpy(buffer, values, count * sizeof(double));
    return count * sizeof(double);
  }
  for (size_t i = 0; i < count; i++) {
    const float value = static_cast<float>(values[i]);
    std::memcpy(buffer + i * sizeof(float), &value, sizeof(float));
  }
  return count * sizeof(float);
}

// Past the stream's buffer, in one write unless the system splits it.
void write_whole(const char* bytes, size_t size) {
  // Records still in the stream's buffer must go out first, or they would land after this one.
  if (std::fflush(log_stream) != 0) write_failed();
  const int fd = fileno(log_stream);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      // Interrupted before a byte was written: the same piece is tried again.
      if (errno == EINTR) continue;
      write_failed();
    }
    // After a short write the loop goes on with the remaining bytes.
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void open_transitions_log(const char* path) {
  // Comes before log_name changes, so that a failed close names the old log.
  close_histogram_log();
  // Still needed after the close, which leaves standard output in place.
  log_stream = nullptr;
  log_name = path;
  if (std::strcmp(path, "-") == 0) {
    log_stream = stdout;
    return;
  }
  const bool binary = histogram_flags_word & TRANSITIONS_BINARY;
  const char* mode = (histogram_flags_word & TRANSITIONS_APPEND) ? (binary ? "ab" : "a")
                                                                 : (binary ? "wb" : "w");
  // Lands with the run's files: a run that fails leaves no log.
  korvex::LandingFile landing(path, "", histogram_flags_word & TRANSITIONS_APPEND);
  log_stream = std::fopen(landing.path().c_str(), mode);
  if (!log_stream) {
    open_failed_warning().raise();
    return;
  }
  // Reached only when the file did open; after a failure the stream stays null and later records
  // are dropped.
  landing.opened();
}

void log_transition(const korvex::complex& amplitude, double frequency) {
  if (!log_stream) return;
  char record[64];
  const size_t size = format_record(record, sizeof record, amplitude, frequency);
  if (get_logfile_services().parallel_calculation()) {
    write_whole(record, size);
    return;
  }
  if (std::fwrite(record, 1, size, log_stream) != size) write_failed();
}

void flush_histogram_log() {
  if (log_stream && std::fflush(log_stream) != 0) write_failed();
}

void close_histogram_log() {
  if (!log_stream || log_stream == stdout) return;
  std::FILE* const stream = log_stream;
  // Cleared before closing because fclose ends the stream even when it fails; the throw below then
  // leaves no stale pointer.
  log_stream = nullptr;
  // The records still buffered are written here: their loss is a failed write too.
  if (std::fclose(stream) != 0) write_failed();
}

bool histogram_log_open() { return log_stream != nullptr; }

void reset_transitions_log() {
  // The result of the close is ignored, so a reset does not throw.
  if (log_stream && log_stream != stdout) std::fclose(log_stream);
  log_stream = nullptr;
}
