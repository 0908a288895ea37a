// A guard that gives an environment variable back as the test found it.
#ifndef KORVEX_TESTS_ENVIRONMENT_TESTING_H
#define KORVEX_TESTS_ENVIRONMENT_TESTING_H

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace korvex::testing {

// Restores the variable's value, or its absence, when it goes.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::string name) : name_(std::move(name)) {
    if (const char* value = std::getenv(name_.c_str())) value_ = value;
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
  ~EnvironmentGuard() {
    if (value_)
      ::setenv(name_.c_str(), value_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> value_;
};

}  // namespace korvex::testing

#endif
