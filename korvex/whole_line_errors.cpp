// A stream buffer over file descriptor 2 that writes complete lines in one system call.
#include "korvex/whole_line_errors"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

namespace korvex {

namespace {

class whole_line_buffer : public std::streambuf {
 public:
  // Writes out every complete line held; with everything, the unfinished one too.
  void write_held(bool everything) {
    std::size_t end = held_.size();
    if (!everything) {
      const std::size_t last = held_.rfind('\n');
      end = last == std::string::npos ? 0 : last + 1;
    }
    std::size_t done = 0;
    while (done < end) {
      const ssize_t n = ::write(2, held_.data() + done, end - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nowhere to report a failing standard error: the text is dropped
      done += static_cast<std::size_t>(n);
    }
    held_.erase(0, end);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    held_.push_back(traits_type::to_char_type(c));
    if (c == '\n') write_held(false);
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::size_t before = held_.size();
    held_.append(text, static_cast<std::size_t>(count));
    if (held_.find('\n', before) != std::string::npos) write_held(false);
    return count;
  }

  // std::cerr flushes after every insertion (unitbuf): a flush writes the complete lines
  // only, so that a message stays one write however many insertions make it.
  int sync() override {
    write_held(false);
    return 0;
  }

 private:
  std::string held_;
};

// Made once and never destroyed: std::cerr may be written by exit-time code after the
// static objects of this unit are gone.
whole_line_buffer* buffer = nullptr;
std::streambuf* own_error_buffer = nullptr;
std::streambuf* own_log_buffer = nullptr;
bool holding = false;

void flush_at_exit() { flush_partial_error_line(); }

}  // namespace

void write_errors_in_whole_lines() {
  if (holding) return;
  std::cerr.flush();
  std::clog.flush();
  if (!buffer) {
    buffer = new whole_line_buffer;
    std::atexit(flush_at_exit);
  }
  own_error_buffer = std::cerr.rdbuf(buffer);
  own_log_buffer = std::clog.rdbuf(buffer);
  holding = true;
}

void write_errors_as_they_come() {
  if (!holding) return;
  buffer->write_held(true);
  std::cerr.rdbuf(own_error_buffer);
  std::clog.rdbuf(own_log_buffer);
  holding = false;
}

void flush_partial_error_line() {
  if (holding) buffer->write_held(true);
}

}  // namespace korvex
