// Output files written under a temporary name and renamed over their target when complete.
#include "korvex/ReplacingFile"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// A program that ends by exit() (an input error) inside a group leaves no temporary.
void remove_waiting_at_exit() {
  if (!group_of_this_process()) return;
  for (waiting_file& file : *waiting) remove_waiting(file);
  waiting->clear();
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
  struct stat existing;
  mode_t permissions = 0666 & ~process_mask();
  bool direct = false;
  if (::stat(path, &existing) == 0) {
    if (S_ISREG(existing.st_mode)) {
      if (::access(path, W_OK) != 0) return;
      permissions = existing.st_mode & 07777;
      target_ = resolved(path);
      direct = target_.empty();
      if (direct) target_ = path;
    } else {
      direct = true;
    }
  } else {
    struct stat link;
    direct = ::lstat(path, &link) == 0;  // a dangling link: let fopen decide
  }
  if (!direct) {
    std::vector<char> name(target_.begin(), target_.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminator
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

}  // namespace korvex
