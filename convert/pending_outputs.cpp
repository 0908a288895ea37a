// Output files written under temporary names and renamed when the run succeeds.
#include "convert/pending_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "convert/converter_exit.h"
#include "korvex/TemporaryFiles"

namespace {

// "<what> <name>: <system message>" on standard error, and the end of the run (status 1).
[[noreturn]] void fail(const char* what, const std::string& name) {
  const int error = errno;
  std::cerr << what << ' ' << (name.empty() ? "''" : name) << ": " << std::strerror(error)
            << '\n';
  throw ConverterExit(1);
}

// The directory part of a name: "dir/out.in" gives "dir", "out.in" gives ".".
std::string directory_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

PendingOutputs::~PendingOutputs() {
  for (Pending& p : pending_) {
    if (p.file) std::fclose(p.file);
    if (!p.temporary.empty()) ::unlink(p.temporary.c_str());
    korvex::unwatch_temporary(p.slot);
  }
}

void PendingOutputs::protect(const std::string& input_name) {
  struct stat st;
  if (!input_name.empty() && ::stat(input_name.c_str(), &st) == 0)
    protected_.push_back({st.st_dev, st.st_ino});
}

bool PendingOutputs::is_protected(const std::string& name) const {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  for (const Identity& id : protected_)
    if (id.device == st.st_dev && id.inode == st.st_ino) return true;
  return false;
}

FILE* PendingOutputs::open(const std::string& name) {
  if (is_protected(name)) {
    std::cerr << "Output and input files must be different\n";
    throw ConverterExit(1);
  }
  struct stat st;
  const bool exists = ::stat(name.c_str(), &st) == 0;
  Pending p;
  if (exists && !S_ISREG(st.st_mode)) {
    p.file = std::fopen(name.c_str(), "w");
    if (!p.file) fail("Cannot create the output file", name);
    p.name = name;
    pending_.push_back(p);
    return p.file;
  }
  // A name the directory cannot hold would fail only when renamed, after other outputs.
  const size_t slash = name.rfind('/');
  const size_t last = name.size() - (slash == std::string::npos ? 0 : slash + 1);
  const long longest = ::pathconf(directory_of(name).c_str(), _PC_NAME_MAX);
  if (last == 0) {  // "" or "dir/": no file to make
    errno = name.empty() ? ENOENT : EISDIR;
    fail("Cannot create the output file", name);
  }
  if (last > static_cast<size_t>(longest > 0 ? longest : NAME_MAX)) {
    errno = ENAMETOOLONG;
    fail("Cannot create the output file", name);
  }
  // A link to a file is followed, so that the link stays and the file it names is replaced.
  p.name = name;
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved)) p.name = resolved;
  }
  std::string temporary = directory_of(p.name) + "/.Brastolm.XXXXXX";
  const korvex::TemporaryCreation hold;
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail("Cannot create the output file", name);
  p.temporary = temporary;
  p.slot = korvex::watch_temporary(temporary.c_str());
  p.file = ::fdopen(fd, "w");
  if (!p.file || ::fchmod(fd, exists ? (st.st_mode & 07777) : creation_mode()) != 0) {
    const int error = errno;
    if (p.file)
      std::fclose(p.file);
    else
      ::close(fd);
    ::unlink(temporary.c_str());
    korvex::unwatch_temporary(p.slot);
    errno = error;
    fail("Cannot create the output file", name);
  }
  pending_.push_back(p);
  return p.file;
}

void PendingOutputs::close(FILE* file) {
  for (Pending& p : pending_) {
    if (p.file != file || !file) continue;
    p.file = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0;
    int error = flushed ? 0 : errno;
    if (!error && std::ferror(file)) error = EIO;  // a write that failed earlier
    if (std::fclose(file) != 0 && !error) error = errno ? errno : EIO;
    if (error) {
      errno = error;
      fail("Cannot write the output file", p.name);
    }
    return;
  }
}

void PendingOutputs::commit() {
  for (Pending& p : pending_)
    if (p.file) close(p.file);
  for (Pending& p : pending_) {
    if (p.temporary.empty()) continue;
    if (std::rename(p.temporary.c_str(), p.name.c_str()) != 0)
      fail("Cannot put in place the output file", p.name);
    p.temporary.clear();
    korvex::unwatch_temporary(p.slot);
    p.slot = -1;
  }
}
