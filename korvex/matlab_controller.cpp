// Opening, closing and state checks of the MAT-file controller, and the temporary file of
// write_file.
#include "korvex/matlab_controller"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "korvex/TemporaryFiles"
#include "korvex/byteorder"
#include "korvex/detail/matlab_warnings.h"
#include "korvex/file_utils"
#include "korvex/matlab_primitives"

namespace korvex {

namespace {

// What an existing file offers for appending: its version, or 0 when there is no such
// file or it is empty (both taken as new files).
int existing_version(const char* name) {
  std::FILE* probe = nullptr;
  // Failure to open counts as no file, and the constructor then goes on to create one.
  try {
    probe = open_matlab(name, "rb");
  } catch (const Failed&) {
    return 0;
  }
  int version = 0;
  unsigned char head[128];
  const std::size_t got = std::fread(head, 1, sizeof(head), probe);
  if (got > 0) {
    // Detection has to start at the first byte, and the fread above has moved past it.
    std::rewind(probe);
    version = detect_matlab_version(probe);
  }
  // Closed before the checks below, so that their exceptions leave no open file behind.
  std::fclose(probe);
  if (version == 5) {
    if (got < sizeof(head)) throw Failed("matlab_controller: failed to read MATLAB header");
    // A version 5 header has 'M' at byte 126 if it was written in big-endian order. New elements
    // are written in the machine's order, and one file cannot mix the two.
    if ((head[126] == 'M') != is_big_endian)
      throw Failed("matlab_controller: byte order mismatch on append");
  }
  return version;
}

}  // namespace

// When appending, a version of 0 accepts whatever the file has, and any other value must match it.
// If there is nothing to append to, the file is created as new and the version must be 4 or 5.
matlab_controller::matlab_controller(const char* name, int version, int flags, const char* comment)
    : single_precision((flags & singleprecision) != 0) {
  bool appending = false;
  if (flags & append) {
    const int found = existing_version(name);
    if (found) {
      if (version && version != found)
        throw Failed("matlab_controller: version mismatch on append");
      version = found;
      appending = true;
    }
  }
  if (version != 4 && version != 5)
    throw InvalidParameter("matlab_controller: version must be 4 or 5");
  const bool write_header = version == 5 && !appending;
  // Checked before opening, because the "wb" mode would already have emptied an existing file.
  if (write_header && comment && std::strlen(comment) > 123)
    throw InvalidParameter("WriteMATLAB5Header: header comment too long");
  // Raised before the file is touched, as an escalated warning throws.
  if (!write_header && comment) detail::matlab_comment_ignored_warning().raise();
  version_ = version;
  file_ = open_matlab(name, appending ? "ab" : "wb");
  // An appended file has its header already, and version 4 files have none.
  if (write_header) WriteMATLAB5Header(file_, comment ? comment : matlab5_default_header);
}

matlab_controller::matlab_controller(const char* name) : reading_(true) {
  file_ = open_matlab(name, "rb");
  try {
    open_for_reading(name);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the file is closed here.
    std::fclose(file_);
    file_ = nullptr;
    throw;
  }
}

// Sets the read limit to the file size and finds version and byte order. For version 5 it consumes
// the 128 header bytes, which leaves the file at the first element.
void matlab_controller::open_for_reading(const char*) {
  const long size = file_size(file_);
  limit_ = size > 0 ? size : 0;
  version_ = detect_matlab_version(file_);
  if (version_ == 5) {
    unsigned char head[128];
    if (std::fread(head, 1, sizeof(head), file_) != sizeof(head))
      throw Failed("matlab_controller: failed to read MATLAB header");
    bigendian_file_ = head[126] == 'M';
  }
}

// A failing fclose goes unnoticed here; call close to learn of it.
matlab_controller::~matlab_controller() {
  if (file_) std::fclose(file_);
}

// May be called again without effect. Afterwards the calls that go through check_open throw.
void matlab_controller::close() {
  if (!file_) return;
  std::FILE* file = file_;
  // Cleared before fclose, so that after a failure the destructor does not close the same file a
  // second time.
  file_ = nullptr;
  // fclose may still have buffered data to write, so its failure matters for a written file and is
  // ignored for one that was read.
  if (std::fclose(file) != 0 && !reading_) throw Failed("matlab_controller: close failed");
}

void matlab_controller::check_open() const {
  if (!file_) throw Failed("matlab_controller:: file has been closed");
}

// Throws on a closed file instead of returning the last mode.
bool matlab_controller::isreading() const {
  check_open();
  return reading_;
}

std::FILE* matlab_controller::file() const {
  check_open();
  return file_;
}

void matlab_controller::check_writable() const {
  check_open();
  if (reading_) throw Failed("matlab_controller: file is open for reading");
}

void matlab_controller::check_readable() const {
  check_open();
  if (!reading_) throw Failed("matlab_controller: file is open for writing");
}

long matlab_controller::tell() const {
  check_open();
  return std::ftell(file_);
}

void matlab_controller::seek(long offset) {
  check_open();
  TidyMATLAB5Header(file_, offset);
}

// Bytes left before limit_: 100 at position 900 with a limit of 1000. At or past the limit the
// result is 0, as the difference would wrap to a huge unsigned value.
std::size_t matlab_controller::bytes_available() const {
  const long at = tell();
  return at < limit_ ? static_cast<std::size_t>(limit_ - at) : 0;
}

namespace detail {

namespace {
// "dir/a" gives "a", a name without a slash is returned whole, and one ending in a slash gives an
// empty string. The result points into the argument.
const char* after_last_slash(const char* filename) {
  const char* slash = std::strrchr(filename, '/');
  return slash ? slash + 1 : filename;
}
}  // namespace

// Reserves a temporary file next to the target; commit later renames it, and the destructor
// removes it if that did not happen.
matlab_replacement::matlab_replacement(const char* filename) {
  if (!filename) throw InvalidParameter("open_matlab: null filename");
  target_ = std::string(filename) + ".mat";
  default_name_ = after_last_slash(filename);
  // A fresh name beside the target, so that the rename stays within one file system.
  static unsigned serial = 0;
  // Tries another serial number only if the name is taken, 101 times at most. For "out", process
  // 4711 would start with "out.tmp4711_0.mat".
  for (int attempt = 0;; attempt++) {
    stem_ = std::string(filename) + ".tmp" + std::to_string(::getpid()) + "_" +
            std::to_string(serial++);
    const std::string path = stem_ + ".mat";
    const TemporaryCreation hold;
    // O_EXCL makes the open fail if the file exists, so a file of another process is not taken
    // over. The empty file keeps the name reserved after the descriptor is closed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      watch_ = watch_temporary(path.c_str());
      return;
    }
    if (errno != EEXIST || attempt == 100) {
      const std::string message = "file_open: " + path + " (wb)";
      throw OpenFailed(message.c_str());
    }
  }
}

// Without a successful commit the temporary file is deleted and the target is left alone. After a
// commit watch_ is -1.
matlab_replacement::~matlab_replacement() {
  if (!committed_) std::remove((stem_ + ".mat").c_str());
  unwatch_temporary(watch_);
}

void matlab_replacement::commit() {
  const std::string path = stem_ + ".mat";
  // If this returns true the rename has been done already, and there is nothing left to rename or
  // unwatch here.
  if (LandingGroup::wait(path, target_, watch_)) {  // renamed with the files of its group
    committed_ = true;
    watch_ = -1;
    return;
  }
  // rename replaces an existing target in one step, so a reader finds either the old file or the
  // complete new one. On failure committed_ stays false and the destructor cleans up.
  if (std::rename(path.c_str(), target_.c_str()) != 0) {
    const std::string message = "write_file: cannot rename " + path + " to " + target_;
    throw Failed(message.c_str());
  }
  committed_ = true;
  unwatch_temporary(watch_);
  watch_ = -1;
}

}  // namespace detail

}  // namespace korvex
