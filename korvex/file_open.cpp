// Opening data-file streams: fopen for reading and writing, a seekable append mode.
#include "korvex/file_open"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "korvex/Exceptions"

namespace korvex {

namespace {

[[noreturn]] void open_failed(const char* path, const char* mode) {
  const std::string message = std::string("file_open: ") + path + " (" + mode + ")";
  throw OpenFailed(message.c_str());
}

// O_APPEND would send every write to the end and defeat the size fix-ups, so the
// descriptor is opened plainly and the stream moved to the end.
std::FILE* open_at_end(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

std::FILE* file_open(const char* path, const char* mode) {
  if (!path || !mode) throw InvalidParameter("file_open");
  std::FILE* file = nullptr;
  switch (mode[0]) {
    case 'a':
      file = open_at_end(path);
      break;
    case 'r':
    case 'w':
      file = std::fopen(path, mode);
      break;
    default:
      break;
  }
  if (!file) open_failed(path, mode);
  return file;
}

}  // namespace korvex
