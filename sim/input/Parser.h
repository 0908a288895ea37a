// sim/input/Parser.h: the input reader: frames of input lines, the stack of input contexts,
// named blocks, and the error reports of the input language.
//
// An input file is a sequence of blocks:
//   # comment (first character of the line)
//   par {
//     np 128   (a line ending in a backslash continues on the next)
//   }
// Lines outside the blocks the program asks for define user-defined blocks, which
// `include` reads later, or are input directives (include, setenv, ...).
#ifndef QARVEL_INPUT_PARSER_H
#define QARVEL_INPUT_PARSER_H

#include <cstddef>
#include <cstdio>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Warnings"
#include "sim/input/InputError.h"

// Size of the line buffers, terminating zero included.
constexpr size_t MAXINPUTLINE = 4096;

struct input_context;

// One source of lines: a file, standard input, or the stored body of a user-defined block.
struct input_frame {
  std::string name;        // as written; "<stdin>" for standard input
  unsigned line = 0;       // last physical line read
  unsigned nlines = 0;     // physical lines of the last logical line
  FILE* file = nullptr;
  long offset = 0;         // user-defined block: file position of the first body line
  unsigned first = 0;      // user-defined block: number of its first body line
  unsigned stop = 0;       // user-defined block: number of its closing line
  bool isopen = false;
  // Body lines of a user-defined block defined on standard input, which cannot be re-read;
  // element k is line first + k.
  std::shared_ptr<std::vector<std::string>> body;

  input_frame(std::string name_) : name(std::move(name_)) {}
  ~input_frame();
  bool isstdin() const { return name == "<stdin>" && !stop; }

  // Opens the file (along the search path), standard input for "<stdin>", or positions a
  // user-defined block at its first body line. Failed "Recursive file open" when open;
  // false when the file cannot be opened.
  bool open();
  void close(const char* why = nullptr);
  // Reads the next logical line (continuations joined, trailing white space removed);
  // lines pushed onto the context come first. False when nothing is left.
  bool readline(char* buffer, size_t size, input_context* context);
  // One physical line as read, line end included; false at the end.
  bool read_physical(char* buffer, size_t size);

  // "line N of F", "lines M-N of F" or "start of F".
  std::ostream& print_position(std::ostream& ostr) const;
  // "F", or "F:first-stop" for a user-defined block.
  std::ostream& print_name(std::ostream& ostr) const;
};

// One level of the input stack.
struct input_context {
  input_frame* frame = nullptr;
  bool owned = false;                  // files: destroyed with the context
  std::vector<std::string> arguments;  // $1 onwards
  std::deque<std::string> pushed;      // generated lines, read before the frame's next

  ~input_context();
  // Installs and opens the frame with its arguments (Opening trace); an already open
  // frame is "Recursive call to", status 3; a file that cannot be opened "cannot open input
  // file '<name>': <reason>", status 3.
  void open(input_frame* new_frame, const std::vector<std::string>& args, bool borrowed);
};

// A position in the input kept for reports after its line has gone: the source's name, the
// last line and the line count (line 0: before any line).
struct input_position {
  std::string name;
  unsigned line = 0;
  unsigned nlines = 0;
  bool known = false;
  // Takes the position of the input being read (unknown when none is open).
  void record();
  // "line N of F", "lines M-N of F", "start of F", or "start" without input.
  std::ostream& print(std::ostream& ostr) const;
};

// While a directive read from the input runs, the input errors it reports after the input
// is closed carry its position (the guards nest: the innermost directive's position).
// Every directive of a pulse program runs inside one, so it is inline: a load and two stores
// on entry, one store on exit.
class running_directive {
 public:
  explicit running_directive(const input_position& where) : previous_(current_) { current_ = &where; }
  ~running_directive() { current_ = previous_; }
  running_directive(const running_directive&) = delete;
  running_directive& operator=(const running_directive&) = delete;
  // The position of the innermost directive running (null: none).
  static const input_position* current() { return current_; }

 private:
  // The innermost directive being run after the input was read (null: none).
  static inline const input_position* current_ = nullptr;
  const input_position* previous_;
};

// Main program: declares a built-in block; removes a suffix; starts the reader on a file
// ("-" is standard input) with the words after it as $1 onwards.
void parser_declareblock(const char* name);
// A block of this name may stand in the main input without being included (the processing
// program passes over the simulation's blocks); it is read as a user-defined block.
void parser_tolerateblock(const char* name);
void strip_suffix(std::string& text, const char* suffix);
void parser_init(const char* filename, int argc, const char* const argv[]);
// Precision 5 on standard output and error; matrix and time precision 5 and index base 1
// in the print settings of standard output (parser_init calls it).
void set_output_precision();
// The input file name given to parser_init.
const std::string& parser_inputname();

// Block access.
bool parser_isopen();
// Requests the next block; the two trailing arguments are kept for callers and ignored.
void parser_newblock(const char* name, bool optional = false, int = 0, const char* = nullptr);
// The block last requested was found (an empty one too).
bool parser_block_entered();
// The next directive line of the requested block, cursor at its first word; false at the
// block's end. With all false only include, includeonce and setenv are run.
bool parser_getline(bool all = true);
bool parser_readline(input_context& context);
bool parser_closecontext();
void parser_pushline(const char* text);
// Writes the prompt and reads a command line from standard input (empty lines are passed
// over) as the current line. Throws Failed "end of standard input" at its end, and Failed
// for a line too long or one whose substitution fails (the next call reads the next line).
void parser_getcommand(const char* prompt);
// The lines of standard input parser_getcommand has read.
size_t parser_commandlines();
// The end check. A block of the main input (outside any include) whose name is neither
// declared nor tolerated and that no include read is an input error at its header line:
// "unknown block <name> (the blocks are ...; a block of another name is read only by
// include)".
void parser_checkfinished();
bool parser_dumpblock(const char* name, bool optional, bool repeat);
// The current context, or null.
input_context* parser_currentcontext();
// Pushes a context whose frame is opened already (include).
void parser_pushcontext(std::unique_ptr<input_context> context);
// The stored body of a user-defined block, null for a built-in one; found false for a name
// that is neither.
input_frame* parser_findblock(const char* name, bool& found);
// Whether a file with this identity is open somewhere on the input stack.
bool parser_fileopen(FILE* file);

// Error reports: each throws an InputError (sim/input/InputError.h) that the program's main
// reports and ends with, and that the interactive prompt reports and goes on after.
// input_error's report is the position prefix, the message and a newline, its message the
// message alone; error_exit follows a text its caller has written already (the report is
// empty, the message "Operation failed").
[[noreturn]] void input_error(const char* message, int status = 3);
[[noreturn]] void input_error(const std::string& message, int status = 3);
[[noreturn]] void error_exit(int status);
// The position prefix of an input error ("At line 7 of run.in: "): the input being read, else
// the directive running after the input was read (a processing command whose `$name` is
// substituted when it runs), else the reader's context
// (the worker prefix alone when nothing is read).
std::ostream& input_error_prefix(std::ostream& ostr);
// input_error at a recorded position (at the current one when it is unknown).
[[noreturn]] void input_error_at(const input_position& where, const std::string& message);
// Where the built-in block of that name was read ("lines 4-9 of run.in"); empty when it was
// not.
std::string parser_blockposition(const char* name);
// input_error at the current position while input is open, else at the block's position.
[[noreturn]] void block_input_error(const char* name, const std::string& message);
// input_error at the block's position when it was read (for what the block left unset),
// else at the current one.
[[noreturn]] void input_error_in_block(const char* name, const std::string& message);
// The current position as input_error writes it ("line 7 of run.in"); empty when no input
// is open.
std::string parser_position();
// input_error at the current position while input is open, else at the position given
// (as parser_position gave it when the input was read).
[[noreturn]] void input_error_at(const std::string& position, const std::string& message);
// input_error at the position given ("line 7 of run.in"), whatever input is open.
[[noreturn]] void input_error_at_position(const std::string& position, const std::string& message,
                                          int status = 3);
// The message less one trailing newline (the text of a thrown error).
std::string without_newline(const std::string& message);

// Parents of the program's warnings: every time (2) and once (4).
extern constinit korvex::BaseWarning& program_warning;
extern constinit korvex::BaseWarning& program_warning_once;

// Warnings of the reader's unit that other units raise.
ContextWarning<korvex::Failed>& empty_loop_warning();
ContextWarning<korvex::Failed>& redefining_function_warning();
ContextWarning<korvex::Failed>& includeonce_list_warning();
ContextWarning<korvex::Failed>& instruction_ignored_warning();
ContextWarning<korvex::Failed>& double_quote_warning();
ThreadWarning<korvex::Failed>& unreadable_directory_warning();
ThreadWarning<korvex::Failed>& empty_path_warning();
ThreadWarning<korvex::Failed>& nonconst_format_warning();
ContextWarning<korvex::Failed>& setenv_lowercase_warning();
ContextWarning<korvex::Failed>& setenv_parsed_warning();

#endif
