// sim/input/InputError.h: an input error on its way up to the program's main, which writes
// what is left of its report and ends the run with its status.
#ifndef QARVEL_INPUT_INPUTERROR_H
#define QARVEL_INPUT_INPUTERROR_H

#include <string>

// Thrown by input_error, error_exit and their kin (sim/input/Parser.h). It derives from
// neither std::exception nor korvex::MatrixException, so that the handlers of library and
// standard errors on its way (which turn a failure into a message, a warning or "Failed:
// ...") let it pass; the handlers that must run their clean-up catch everything and
// rethrow.
class InputError {
 public:
  InputError(std::string message, std::string position, std::string report, int status);
  InputError(const InputError& other);
  InputError& operator=(const InputError&) = delete;
  ~InputError();

  // The problem alone, as the interactive prompt reports it: "spin index (3) out of range";
  // "Operation failed" when the thrower wrote its own text (error_exit).
  const std::string& message() const noexcept { return message_; }
  // Where in the input: "line 7 of run.in", "lines 4-9 of run.in"; empty when none applies
  // or is known.
  const std::string& position() const noexcept { return position_; }
  // What standard error still has to get: the worker prefix, "At <position>: ", the message
  // and a newline. Empty when the thrower wrote its text before throwing.
  const std::string& report() const noexcept { return report_; }
  // The exit status of the run: 3 for an input error, 4 for a run that failed.
  int status() const noexcept { return status_; }

 private:
  std::string message_;
  std::string position_;
  std::string report_;
  int status_;
};

// What a program's main does with one: writes the report to standard error, flushes
// standard error and then standard output, and gives the status to end with.
int report_input_error(const InputError& error);

// Runs body. At the interactive prompt an input error that body throws comes out as the
// korvex::Failed with its message that the handlers of library errors around the call take
// for a failure of theirs (and report, and go on after); elsewhere it goes on up unchanged,
// to end the run.
template <class F>
decltype(auto) failed_at_prompt(F&& body);

// Whether an input error is on its way up to main to end the run (outside the interactive
// prompt, which reports it and goes on). The clean-up that a run ending at an input error
// never made (warnings of half-read directives, closing half-written log structures) asks.
bool input_error_ending_run();

// In a handler of error: throws korvex::Failed(error.message()) at the interactive prompt,
// else rethrows error.
[[noreturn]] void rethrow_input_error(const InputError& error);

template <class F>
decltype(auto) failed_at_prompt(F&& body) {
  try {
    return body();
  } catch (const InputError& error) {
    rethrow_input_error(error);
  }
}

#endif
