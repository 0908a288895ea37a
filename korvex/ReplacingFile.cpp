// Output files written under a temporary name and renamed over their target when complete.
#include "korvex/ReplacingFile"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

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
  const bool renamed = written && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!renamed) ::unlink(temporary_.c_str());
  unwatch_temporary(watch_);
  watch_ = -1;
  return renamed;
}

}  // namespace korvex
