// Opening, probing and naming of data files.
#include "korvex/file_utils"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "korvex/Exceptions"

namespace korvex {

// Opens data files and answers simple questions about paths and streams. Opening either returns a
// stream that the caller must close or throws; the directory test runs on the open stream because
// fopen can succeed on a directory for reading. The probes report failure through their return
// value instead.
FILE* file_open(const char* path, const char* mode) {
  if (!path || !mode) throw InvalidParameter("file_open");
  FILE* file = nullptr;
  if (mode[0] == 'a') {
    const int fd = open(path, O_WRONLY | O_CREAT, 0666);
    if (fd >= 0) {
      file = fdopen(fd, "wb");
      if (!file) {
        // No stream owns the descriptor yet, so it is closed directly; after fdopen succeeds,
        // fclose closes both.
        close(fd);
      } else if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        file = nullptr;
      }
    }
  } else if (mode[0] == 'r' || mode[0] == 'w') {
    file = std::fopen(path, mode);
  }
  char message[1005];
  if (!file) {
    std::snprintf(message, sizeof message, "file_open: %s (%s)", path, mode);
    throw Failed(message);
  }
  if (is_directory(file)) {
    std::fclose(file);
    std::snprintf(message, sizeof message, "file_open: %s (%s): is a directory", path, mode);
    throw OpenFailed(message);
  }
  return file;
}

bool is_directory(FILE* file) {
  struct stat status;
  return file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

// Tests by opening for reading, so a file the process may not read counts as absent.
bool file_exists(const char* path) {
  if (!path) return false;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

long file_size(const char* path) {
  struct stat status;
  if (!path || stat(path, &status) != 0) return -1;
  return static_cast<long>(status.st_size);
}

// Bytes still in the stream's buffer are not counted.
long file_size(FILE* file) {
  struct stat status;
  if (!file || fstat(fileno(file), &status) != 0) return -1;
  return static_cast<long>(status.st_size);
}

// The result points into path: "data/run.txt" gives "run.txt", and a trailing slash gives an empty
// string.
const char* strip_path(const char* path) {
  if (!path) return nullptr;
  const char* const slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace korvex
