// The files a run reads, by device and inode, each with the name it was read by.
#include "sim/input/FilesRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct file_read {
  dev_t device;
  ino_t inode;
  std::string path;  // absolute, or empty where it could not be told
};

std::vector<file_read>& files_read() {
  static std::vector<file_read> files;
  return files;
}

std::string absolute_path(const char* name) {
  char resolved[PATH_MAX];
  return ::realpath(name, resolved) ? std::string(resolved) : std::string();
}

// A file noted by name still holds that name. An inode is handed to a new file once the
// old one is removed, so a file the run read and that was then removed (a scratch
// directory cleaned up, a "system rm") must not make a new file under another name count
// as read.
bool still_there(const file_read& file) {
  if (file.path.empty()) return true;
  struct stat status;
  return ::stat(file.path.c_str(), &status) == 0 && status.st_dev == file.device &&
         status.st_ino == file.inode;
}

void note(const struct stat& status, std::string path) {
  std::vector<file_read>& files = files_read();
  for (file_read& file : files)
    if (file.device == status.st_dev && file.inode == status.st_ino) {
      if (!still_there(file)) file.path = std::move(path);
      return;
    }
  files.push_back(file_read{status.st_dev, status.st_ino, std::move(path)});
}

std::string path_of_descriptor(int descriptor) {
  return absolute_path(("/proc/self/fd/" + std::to_string(descriptor)).c_str());
}

}  // namespace

void note_file_read(std::FILE* file) {
  struct stat status;
  if (file && ::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
    note(status, path_of_descriptor(fileno(file)));
}

void note_file_read(const char* name) {
  struct stat status;
  if (::stat(name, &status) == 0 && S_ISREG(status.st_mode)) note(status, absolute_path(name));
}

bool is_file_read(const char* name) {
  struct stat status;
  if (::stat(name, &status) != 0) return false;
  for (const file_read& file : files_read())
    if (file.device == status.st_dev && file.inode == status.st_ino && still_there(file))
      return true;
  return false;
}
