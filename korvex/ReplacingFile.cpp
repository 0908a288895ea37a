// Output files written under a temporary name and renamed over their target when complete.
#include "korvex/ReplacingFile"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvex/TemporaryFiles"

namespace korvex {

namespace {

mode_t process_mask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The file a path names, following symbolic links; empty when that cannot be resolved.
std::string resolved(const char* path) {
  char* real = ::realpath(path, nullptr);
  if (!real) return std::string();
  std::string result(real);
  std::free(real);
  return result;
}

// The temporaries of the living group, waiting to be renamed; null when no group lives.
struct waiting_file {
  std::string temporary, target;
  int watch;
};
std::vector<waiting_file>* waiting = nullptr;
pid_t waiting_owner = 0;  // the process of the group: a forked worker neither adds nor removes
int bypasses = 0;         // Bypass objects alive

bool group_of_this_process() { return waiting && waiting_owner == ::getpid(); }

void remove_waiting(waiting_file& file) {
  ::unlink(file.temporary.c_str());
  unwatch_temporary(file.watch);
}

// A program that ends by exit() inside a group leaves no temporary.
void remove_waiting_at_exit() {
  if (!group_of_this_process()) return;
  for (waiting_file& file : *waiting) remove_waiting(file);
  waiting->clear();
}

// How a target is written: through a temporary renamed over it, directly (not a regular
// file, or its real name cannot be found), or not at all (an existing file that is not
// writable). target is the file to rename over (the real one behind links), permissions those
// of the temporary.
enum class replacement { temporary, direct, refused };

replacement replacement_of(const char* path, std::string& target, mode_t& permissions) {
  struct stat existing;
  target = path;
  permissions = 0666 & ~process_mask();
  if (::stat(path, &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) return replacement::direct;
    if (::access(path, W_OK) != 0) return replacement::refused;
    permissions = existing.st_mode & 07777;
    target = resolved(path);
    if (target.empty()) {
      target = path;
      return replacement::direct;
    }
    return replacement::temporary;
  }
  struct stat link;
  return ::lstat(path, &link) == 0 ? replacement::direct  // a dangling link: let fopen decide
                                   : replacement::temporary;
}

// "<target>.XXXXXX<suffix>" with its terminator, for mkstemps.
std::vector<char> temporary_pattern(const std::string& target, const char* suffix) {
  std::vector<char> name(target.begin(), target.end());
  const std::string tail = std::string(".XXXXXX") + suffix;
  name.insert(name.end(), tail.c_str(), tail.c_str() + tail.size() + 1);
  return name;
}

// Appends the file source (when there is one) to the open descriptor fd.
bool copy_into(const std::string& source, int fd) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT;
  char buffer[65536];
  bool copied = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      copied = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = ::write(fd, buffer + done, static_cast<size_t>(got - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        copied = false;
        break;
      }
      done += n;
    }
    if (!copied) break;
  }
  ::close(in);
  return copied;
}

}  // namespace

LandingGroup::LandingGroup() : outer_(!group_of_this_process()) {
  if (!outer_) return;
  static const bool registered = std::atexit(remove_waiting_at_exit) == 0;
  (void)registered;
  waiting = new std::vector<waiting_file>;
  waiting_owner = ::getpid();
}

LandingGroup::~LandingGroup() {
  if (!outer_ || !group_of_this_process()) return;
  for (waiting_file& file : *waiting) remove_waiting(file);
  delete waiting;
  waiting = nullptr;
}

bool LandingGroup::land(std::string* failed_target) {
  if (!outer_) return true;
  return land_waiting(failed_target);
}

bool LandingGroup::land_waiting(std::string* failed_target) {
  if (!group_of_this_process()) return true;
  std::vector<waiting_file> files;
  files.swap(*waiting);
  for (size_t i = 0; i < files.size(); i++) {
    if (std::rename(files[i].temporary.c_str(), files[i].target.c_str()) != 0) {
      if (failed_target) *failed_target = files[i].target;
      for (size_t k = i; k < files.size(); k++) remove_waiting(files[k]);
      return false;
    }
    unwatch_temporary(files[i].watch);
  }
  return true;
}

LandingGroup::Bypass::Bypass() noexcept { bypasses++; }
LandingGroup::Bypass::~Bypass() { bypasses--; }

bool LandingGroup::wait(const std::string& temporary, const std::string& target, int watch) {
  if (!group_of_this_process() || bypasses > 0) return false;
  for (waiting_file& file : *waiting)
    if (file.target == target) {  // committed again: the new contents replace the old
      remove_waiting(file);
      file = waiting_file{temporary, target, watch};
      return true;
    }
  waiting->push_back(waiting_file{temporary, target, watch});
  return true;
}

std::string LandingGroup::current_name(const std::string& target) {
  if (group_of_this_process()) {
    const std::string real = resolved(target.c_str());
    for (const waiting_file& file : *waiting)
      if (file.target == target || (!real.empty() && file.target == real)) return file.temporary;
  }
  return target;
}

ReplacingFile::ReplacingFile(const char* path, const char* mode) : target_(path) {
  mode_t permissions = 0;
  const replacement kind = replacement_of(path, target_, permissions);
  if (kind == replacement::refused) return;
  if (kind == replacement::temporary) {
    std::vector<char> name = temporary_pattern(target_, "");
    const TemporaryCreation hold;
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
      watch_ = watch_temporary(name.data());
      std::FILE* fp = ::fchmod(fd, permissions) == 0 ? ::fdopen(fd, mode) : nullptr;
      if (fp) {
        fp_ = fp;
        temporary_ = name.data();
        return;
      }
      ::close(fd);
      ::unlink(name.data());
      unwatch_temporary(watch_);
      watch_ = -1;
    }
  }
  fp_ = std::fopen(path, mode);
}

ReplacingFile::~ReplacingFile() {
  if (!fp_) return;
  std::fclose(fp_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  unwatch_temporary(watch_);
}

bool ReplacingFile::commit() {
  if (!fp_) return false;
  std::FILE* const fp = fp_;
  fp_ = nullptr;
  bool written = std::fflush(fp) == 0 && !std::ferror(fp);
  written = std::fclose(fp) == 0 && written;
  if (temporary_.empty()) return written;
  if (written && LandingGroup::wait(temporary_, target_, watch_)) {
    watch_ = -1;
    return true;
  }
  const bool renamed = written && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!renamed) ::unlink(temporary_.c_str());
  unwatch_temporary(watch_);
  watch_ = -1;
  return renamed;
}

LandingFile::LandingFile(const std::string& target, const char* suffix, bool append)
    : target_(target), path_(target) {
  if (!group_of_this_process() || bypasses > 0) return;
  mode_t permissions = 0;
  std::string real;
  if (replacement_of(target.c_str(), real, permissions) != replacement::temporary) return;
  std::vector<char> name = temporary_pattern(real, suffix);
  const TemporaryCreation hold;
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
  if (fd < 0) return;
  const int watch = watch_temporary(name.data());
  const bool made = ::fchmod(fd, permissions) == 0 &&
                    (!append || copy_into(LandingGroup::current_name(target), fd));
  if (::close(fd) != 0 || !made) {
    ::unlink(name.data());
    unwatch_temporary(watch);
    return;
  }
  target_ = real;
  path_ = name.data();
  temporary_ = true;
  watch_ = watch;
}

LandingFile::~LandingFile() {
  if (!temporary_) return;
  ::unlink(path_.c_str());
  unwatch_temporary(watch_);
}

void LandingFile::opened() {
  if (!temporary_) return;
  temporary_ = false;
  if (LandingGroup::wait(path_, target_, watch_)) return;
  if (std::rename(path_.c_str(), target_.c_str()) != 0) ::unlink(path_.c_str());
  unwatch_temporary(watch_);
}

}  // namespace korvex
