// What the code under test writes to a stream, as a string: a stream's output collected
// for a scope, and the text one value prints; and a stream's print settings given back.
#ifndef KORVEX_TESTS_STREAM_TESTING_H
#define KORVEX_TESTS_STREAM_TESTING_H

#include <ostream>
#include <sstream>
#include <string>

#include "korvex/ostream_controller"

namespace korvex::testing {

// Collects what a stream receives while it lives.
class Capture {
 public:
  explicit Capture(std::ostream& ostr) : ostr_(ostr), old_(ostr.rdbuf(text_.rdbuf())) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() { ostr_.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostream& ostr_;
  std::ostringstream text_;
  std::streambuf* old_;
};

// Gives the stream back the print settings it had: the record attached to it (or the shared
// default) and that record's values, so settings a test attaches or changes reach no later
// test, and no stream is left pointing at a record that is gone.
class ControllerGuard {
 public:
  explicit ControllerGuard(std::ios_base& stream)
      : stream_(stream), record_(get_ostream_controller(stream)), values_(record_) {}
  ControllerGuard(const ControllerGuard&) = delete;
  ControllerGuard& operator=(const ControllerGuard&) = delete;
  ~ControllerGuard() {
    record_ = values_;
    set_ostream_controller(stream_, record_);
  }

 private:
  std::ios_base& stream_;
  ostream_controller& record_;
  ostream_controller values_;
};

// The text `ostr << value` writes to a fresh stream.
template <class T>
std::string printed(const T& value) {
  std::ostringstream ostr;
  ostr << value;
  return ostr.str();
}

}  // namespace korvex::testing

#endif
