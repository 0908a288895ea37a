// The files a run reads, by device and inode.
#include "sim/input/FilesRead.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using identity = std::pair<dev_t, ino_t>;

std::vector<identity>& files_read() {
  static std::vector<identity> files;
  return files;
}

void note(const struct stat& status) {
  const identity id{status.st_dev, status.st_ino};
  std::vector<identity>& files = files_read();
  if (std::find(files.begin(), files.end(), id) == files.end()) files.push_back(id);
}

}  // namespace

void note_file_read(std::FILE* file) {
  struct stat status;
  if (file && ::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) note(status);
}

void note_file_read(const char* name) {
  struct stat status;
  if (::stat(name, &status) == 0 && S_ISREG(status.st_mode)) note(status);
}

bool is_file_read(const char* name) {
  struct stat status;
  if (::stat(name, &status) != 0) return false;
  const std::vector<identity>& files = files_read();
  return std::find(files.begin(), files.end(), identity{status.st_dev, status.st_ino}) !=
         files.end();
}
