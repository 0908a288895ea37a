// What the code under test writes to a stream, as a string: a stream's output collected
// for a scope, and the text one value prints.
#ifndef KORVEX_TESTS_STREAM_TESTING_H
#define KORVEX_TESTS_STREAM_TESTING_H

#include <ostream>
#include <sstream>
#include <string>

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

// The text `ostr << value` writes to a fresh stream.
template <class T>
std::string printed(const T& value) {
  std::ostringstream ostr;
  ostr << value;
  return ostr.str();
}

}  // namespace korvex::testing

#endif
