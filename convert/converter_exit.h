// convert/converter_exit.h: the early end of a conversion run, after its message was written.
#ifndef CONVERT_CONVERTER_EXIT_H
#define CONVERT_CONVERTER_EXIT_H

#include <exception>

// Thrown once the message explaining the failure is on standard error; main ends the program
// with the status.
class ConverterExit : public std::exception {
 public:
  explicit ConverterExit(int status) noexcept : status_(status) {}
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return "conversion ended early"; }

 private:
  int status_;
};

#endif
