// The input reader: frames, contexts, blocks, the end check, the -noexecute listing and the
// error reports.
#include "sim/input/Parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvex/ostream_controller"
#include "korvex/prompt"
#include "sim/input/Directives.h"
#include "sim/input/Includes.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"

namespace {
// Turns the input into substituted lines for the block parsers. A frame yields lines from a file,
// standard input or stored text, and a stack of contexts lets an included frame be read out before
// its includer goes on. After parser_init, a caller names a block with parser_newblock and calls
// parser_getline until it returns false; on the way, user-defined blocks go into a table and
// include lines are run. parser_checkfinished then looks for unread blocks. input_error and its
// relatives throw an InputError that carries its report, for report_input_error to print.
constinit korvex::StaticWarning<korvex::BaseWarning> program_warning_storage(2);
constinit korvex::StaticWarning<korvex::BaseWarning> program_warning_once_storage(4);
}  // namespace

// Bound at compile time, so static initialisers in other files can already use the reference as a
// parent.
constinit korvex::BaseWarning& program_warning = *program_warning_storage;
constinit korvex::BaseWarning& program_warning_once = *program_warning_once_storage;

namespace {

using korvex::Failed;

// Callers keep the result in a function-local static reference, so a warning object is made once,
// on first use.
template <class W>
W& make_warning(const char* text, korvex::BaseWarning* parent) {
  // Never destroyed, so that warnings raised late at exit still work.
  return *new W(text, parent, 3);
}

ContextWarning<Failed>& whitespace_warning() {
  static auto& w =
      make_warning<ContextWarning<Failed>>("whitespace after \\ continuation", &program_warning);
  return w;
}
ContextWarning<Failed>& rest_ignored_warning() {
  static auto& w =
      make_warning<ContextWarning<Failed>>("rest of file is being ignored", &program_warning);
  return w;
}
ContextWarning<Failed>& trailing_brace_warning() {
  static auto& w = make_warning<ContextWarning<Failed>>(
      "trailing characters after } are being ignored", &program_warning_once);
  return w;
}
ContextWarning<Failed>& internal_include_warning() {
  static auto& w = make_warning<ContextWarning<Failed>>(
      "final block was parsed as an internal include - mislabelled block?  Parser was "
      "expecting: ",
      &program_warning);
  return w;
}

// Reader state.
std::vector<std::unique_ptr<input_context>> contexts;
// Never destroyed: frames of user-defined blocks may be borrowed by contexts until exit.
std::unordered_map<std::string, input_frame*>& blocks =
    *new std::unordered_map<std::string, input_frame*>(10);
std::vector<input_frame*>& replaced_definitions = *new std::vector<input_frame*>;
// Name given to the last parser_newblock; empty before the first, which parser_getline refuses.
std::string expected_block;
// For an optional block, parser_getline returns false at another built-in header instead of
// failing.
bool block_optional = false;
// True from the header of the expected block to its }.
bool block_active = false;
// Stays true after the }, unlike block_active, so a further call may meet the end of input without
// an error.
bool block_entered = false;
// Set when current_line holds a header meant for a later block; the next parser_getline uses it
// instead of reading.
bool line_pending = false;
// Set by a user-defined block and cleared by the expected one, so at the end it tells which kind
// came last.
bool definition_flag = false;
// Where each built-in block was read: its file and first and last line.
struct block_place {
  std::string file;
  // Lines of the header and of the }; both hold the header line until the } is read.
  unsigned first = 0, last = 0;
};
// Outlives the contexts, so that errors found after reading can still name a block's lines.
std::unordered_map<std::string, block_place>& block_places =
    *new std::unordered_map<std::string, block_place>;
std::string last_definition;    // name of the last user-defined block read
// The declared blocks in their order, for messages; the names that may stand unread.
std::vector<std::string>& declared_blocks = *new std::vector<std::string>;
std::vector<std::string>& tolerated_blocks = *new std::vector<std::string>;
// User-defined blocks of the main input, outside includes, with the position of their
// header (the first definition of a name), and the names an include has read.
std::vector<std::pair<std::string, std::string>>& main_definitions =
    *new std::vector<std::pair<std::string, std::string>>;
std::vector<std::string>& included_blocks = *new std::vector<std::string>;

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
// Must stay unchanged while line_pending is set, as the header in it is scanned again.
char current_line[MAXINPUTLINE];
std::string input_name;

bool parse_trace() { return verbose & VER_PARSE; }
// VER_PARSE alone traces blocks and openings; a verbose_level above 1 adds single lines and the
// ends of frames.
bool parse_detail() { return (verbose & VER_PARSE) && verbose_level > 1; }

std::ostream& reader_printcontext(std::ostream& ostr, bool with_token) {
  print_thread_prefix(ostr);
  // Remembers whether a position or token was written, so that ": " does not stand alone.
  bool wrote = false;
  const char* token = parser_lasttoken();
  if (!contexts.empty()) {
    ostr << "At ";
    contexts.back()->frame->print_position(ostr);
    if (with_token && token) ostr << ", parsing " << token;
    wrote = true;
  } else if (with_token && token) {
    ostr << "While parsing " << token;
    wrote = true;
  }
  if (wrote) ostr << ": ";
  return ostr;
}

// The comma expression installs the hook while this file's globals are initialised; the constant
// exists to carry the call.
const bool hook_installed = (set_printcontext_hook(reader_printcontext), true);

// Returns a pointer into the same text, at its terminator when nothing but blanks is left.
char* skip_blanks(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// Everything written by the reader's traces goes after the worker prefix.
std::ostream& trace_out() { return print_thread_prefix(std::cout); }

// An input error whose message brings its own newline.
[[noreturn]] void context_error(const std::string& message, int status = 3) {
  // Prefix and position are taken before the throw, while the contexts still stand.
  std::ostringstream report;
  parser_printcontext(report) << message;
  throw InputError(without_newline(message), parser_position(), report.str(), status);
}


// A user-defined block, read directly from the frame: "name {" was just read.
input_frame* read_block_definition(input_frame& frame, const std::string& name) {
  // Held by a unique_ptr until the end, so that the throws below do not leak the frame.
  auto definition = std::make_unique<input_frame>(frame.name);
  definition->first = frame.line + 1;
  // A frame that has delivered its last line is closed already, so a header there has no body.
  if (!frame.isopen) context_error("Exhausted file when looking for end of " + name + "\n");
  // Standard input cannot be opened again and a frame with a body has no file to seek in, so their
  // lines are copied. For other files the offset just after the header is enough.
  const bool in_memory = frame.isstdin() || frame.body;
  if (in_memory)
    definition->body = std::make_shared<std::vector<std::string>>();
  else
    definition->offset = std::ftell(frame.file);
  char buffer[MAXINPUTLINE];
  for (;;) {
    // Lines are taken raw: variables are substituted when the block is later read through
    // parser_readline.
    if (!frame.read_physical(buffer, sizeof buffer))
      context_error("Exhausted file when looking for end of " + name + "\n");
    ++frame.line;
    const size_t length = std::strlen(buffer);
    // A full buffer without a newline means that the line goes on beyond it.
    if (length && buffer[length - 1] != '\n' && length >= sizeof buffer - 1) {
      parser_printcontext(std::cerr) << "input line too long (max of " << MAXINPUTLINE
                                     << " chars)\n";
      error_exit(3);
    }
    size_t last = length;
    while (last && std::isspace(static_cast<unsigned char>(buffer[last - 1]))) --last;
    if (last && buffer[last - 1] == '\\') input_error("\\ continuation not allowed in block definition");
    // The first line that starts with }, leading blanks aside, ends the block; braces inside the
    // body are not counted.
    if (*skip_blanks(buffer) == '}') break;
    if (in_memory) definition->body->emplace_back(buffer);
  }
  definition->stop = frame.line;
  if (parse_trace()) {
    std::ostream& out = trace_out();
    out << name << " defined: ";
    definition->print_name(out) << " at file pointer: " << definition->offset << '\n';
  }
  return definition.release();  // kept by the block table until exit
}

}  // namespace

input_frame::~input_frame() { close(); }

// A nonzero stop marks a range of lines in a file or in stored text; otherwise the frame is
// standard input or a whole file. False means that the file could not be opened or positioned, and
// the frame stays closed.
bool input_frame::open() {
  if (isopen) throw Failed("Recursive file open");
  if (stop) {
    if (!body) {
      file = pathopen(name.c_str(), "r");
      if (!file) return false;
      if (std::fseek(file, offset, SEEK_SET) != 0) {
        std::fclose(file);
        file = nullptr;
        return false;
      }
    }
    // Reading raises line afterwards, so the first line read gets the number first, and for stored
    // text the index starts at 0.
    line = first - 1;
  } else if (isstdin()) {
    file = stdin;
  } else {
    file = pathopen(name.c_str(), "r");
    if (!file) return false;
    line = 0;
  }
  nlines = 0;
  isopen = true;
  return true;
}

// Harmless on a closed frame, which matters because readline, parser_closecontext and the
// destructor may all close the same one. why serves the trace alone.
void input_frame::close(const char* why) {
  if (!isopen) return;
  isopen = false;
  if (why && parse_detail()) {
    std::ostream& out = trace_out();
    out << "End of frame: ";
    print_name(out) << why << '\n';
  }
  // Standard input belongs to the process and stays open.
  if (file && file != stdin) std::fclose(file);
  file = nullptr;
}

bool input_frame::read_physical(char* buffer, size_t size) {
  if (body) {
    const size_t k = line + 1 - first;
    if (k >= body->size()) return false;
    std::strncpy(buffer, (*body)[k].c_str(), size - 1);
    // strncpy writes no terminator when the text fills the buffer.
    buffer[size - 1] = '\0';
    return true;
  }
  if (!file) return false;
  // fgets, except that a NUL byte (binary data) is refused rather than hiding the rest
  size_t length = 0;
  int c = EOF;
  // Keeps one byte for the terminator and stops after a newline; a longer line comes back cut,
  // which the callers detect by its length.
  while (length + 1 < size && (c = std::getc(file)) != EOF) {
    if (c == '\0') {
      // Moves on to the offending line first, so that the error position names it.
      ++line;
      nlines = 1;
      input_error("input line contains a NUL character (binary file?)");
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  // A last line without a newline still counts; false means that nothing was left.
  return length > 0;
}

// Builds one logical line, with continuations joined and trailing whitespace cut. A range is
// closed together with reading its last line, so that call still returns true and the next one
// returns false.
bool input_frame::readline(char* buffer, size_t size, input_context* context) {
  if (!isopen) return false;
  // Pushed lines come before the frame's own text, oldest first, and leave the line number alone.
  if (context && !context->pushed.empty()) {
    std::strncpy(buffer, context->pushed.front().c_str(), size - 1);
    buffer[size - 1] = '\0';
    context->pushed.pop_front();
    nlines = 1;
  } else {
    // A block with its } right after the header has first equal to stop and yields no line.
    if (stop && first == stop) {
      close(" (reached stop point)");
      return false;
    }
    char* position = buffer;
    unsigned count = 0;
    for (;;) {
      // A continuation gets the room that the pieces before it left in the buffer.
      if (!read_physical(position, size - (position - buffer))) {
        close(" (end-of-file / error state)");
        if (count == 0) return false;
        // the line before ended in a continuation
        input_error("continuation \\ at end of file");
      }
      ++line;
      // Kept current inside the loop, so that warnings and errors raised here name the lines
      // joined so far.
      nlines = ++count;
      char* end = position + std::strlen(position);
      char* last = end;
      while (last > position && std::isspace(static_cast<unsigned char>(last[-1]))) --last;
      // Whitespace after the backslash does not stop the continuation; beyond the line end itself
      // it gives a warning.
      const bool continued = last > position && last[-1] == '\\';
      if (continued) {
        for (const char* p = last; p < end; ++p)
          if (*p != '\r' && *p != '\n') {
            whitespace_warning().raise();
            break;
          }
      }
      if (stop && line + 1 == stop) {
        if (isopen && parse_detail()) {
          std::ostream& out = trace_out();
          out << "End of frame: ";
          print_name(out) << " (reached stop point at line " << stop << ")\n";
        }
        close();
        if (continued) input_error("continuation \\ at end of include block");
        break;
      }
      if (!continued) break;
      // a line that filled the buffer is reported as too long below
      if (static_cast<size_t>(end - buffer) >= size - 1) break;
      // The next piece overwrites the backslash: "np \" followed by "128" becomes "np 128".
      position = last - 1;
    }
    nlines = count;
  }
  if (parse_detail()) parser_printcontext(std::cerr) << "Read line: " << buffer;
  // A line that fills the buffer may have been cut, so it is refused before trimming can hide its
  // length.
  if (std::strlen(buffer) >= size - 1) {
    parser_printcontext(std::cerr) << "input line too long (max of " << size << " chars)\n";
    error_exit(3);
  }
  char* end = buffer + std::strlen(buffer);
  while (end > buffer && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  *end = '\0';
  return true;
}

std::ostream& input_frame::print_position(std::ostream& ostr) const {
  // A range that is open but not yet read has line = first - 1.
  if (line == 0 || (stop && line < first))
    ostr << "start of " << name;
  else if (nlines < 2)
    ostr << "line " << line << " of " << name;
  else
    ostr << "lines " << (line - nlines + 1) << '-' << line << " of " << name;
  return ostr;
}

std::ostream& input_frame::print_name(std::ostream& ostr) const {
  ostr << name;
  if (stop) ostr << ':' << first << '-' << stop;
  return ostr;
}

// A borrowed frame belongs to the block table and outlives its context.
input_context::~input_context() {
  if (owned) delete frame;
}

void input_context::open(input_frame* new_frame, const std::vector<std::string>& args,
                         bool borrowed) {
  // Ownership is noted before the checks, so that a throw below still frees an owned frame through
  // the destructor.
  frame = new_frame;
  owned = !borrowed;
  // An empty list leaves the arguments the context already has.
  if (!args.empty()) arguments = args;
  if (parse_trace()) {
    std::ostream& out = trace_out();
    out << "Opening ";
    frame->print_name(out);
    if (!args.empty()) {
      out << " with arg list: ";
      for (const std::string& arg : args) out << (arg.empty() ? "''" : arg) << ' ';
    }
    out << '\n';
  }
  // A block's frame closes once its last line is read, so a block whose last line includes
  // it again is caught by its place on the stack.
  bool on_stack = false;
  for (const auto& context : contexts) on_stack = on_stack || context->frame == frame;
  if (frame->isopen || on_stack) {
    const bool was_owned = owned;
    // Ownership is given up and frame becomes null before the throw, so the destructor does not
    // delete it a second time. The message is built before the delete because it reads the frame.
    owned = false;
    std::string message = "Recursive call to " + frame->name;
    if (frame->stop)
      message += ":" + std::to_string(frame->first) + "-" + std::to_string(frame->stop);
    if (was_owned) delete frame;
    frame = nullptr;
    context_error(message + "\n");
  }
  if (!frame->open()) {
    // Saved at once, since building the strings may change errno.
    const int reason = errno;
    const std::string name = frame->name;
    input_error(name.empty() ? std::string("failed to open '': the file name is empty")
                             : "cannot open input file '" + name + "': " + std::strerror(reason));
  }
  // Done after opening, because the comparison needs an open file. Ranges are left out: reading a
  // block of a file that is itself being read is no recursion.
  if (frame->file && !frame->stop && !frame->isstdin() && parser_fileopen(frame->file)) {
    const std::string name = frame->name;
    frame->close();
    context_error("Recursive call to " + name + "\n");
  }
}

void parser_declareblock(const char* name) {
  // A null frame marks a built-in name, which parser_getline refuses to redefine.
  blocks[name] = nullptr;
  if (!listed(declared_blocks, name)) declared_blocks.emplace_back(name);
}

void parser_tolerateblock(const char* name) {
  if (!listed(tolerated_blocks, name)) tolerated_blocks.emplace_back(name);
}

void strip_suffix(std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  // The size test comes first, as size() - length would wrap around for a text shorter than the
  // suffix.
  if (text.size() >= length && text.compare(text.size() - length, length, suffix) == 0)
    text.erase(text.size() - length);
}

const std::string& parser_inputname() { return input_name; }

void parser_init(const char* filename, int argc, const char* const argv[]) {
  build_search_path();
  auto context = std::make_unique<input_context>();
  std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
  input_name = filename;
  const bool standard_input = std::strcmp(filename, "-") == 0;
  // Opened before it is pushed, so that the recursion test does not find this very context.
  context->open(new input_frame(standard_input ? "<stdin>" : filename), args, false);
  context->arguments = args;
  contexts.push_back(std::move(context));
  register_reader_variables();
  set_output_precision();
}

// Starting values; the precision directive can replace the stream and matrix digits later.
void set_output_precision() {
  std::cout.precision(5);
  std::cerr.precision(5);
  korvex::ostream_controller& settings = korvex::get_ostream_controller(std::cout);
  settings.matrixprecision = 5;
  settings.timeprecision = 5;
  settings.indexbase = 1;
}

bool parser_block_entered() { return block_entered; }

bool parser_isopen() { return !contexts.empty(); }

// The pointer is not owned and dies when parser_closecontext removes the context.
input_context* parser_currentcontext() { return contexts.empty() ? nullptr : contexts.back().get(); }

// The new context is read first; the one below goes on when it closes.
void parser_pushcontext(std::unique_ptr<input_context> context) {
  contexts.push_back(std::move(context));
}

input_frame* parser_findblock(const char* name, bool& found) {
  const auto place = blocks.find(name);
  found = place != blocks.end();
  // Finding a user-defined block counts as reading it, which is what parser_checkfinished asks
  // about.
  if (found && place->second && !listed(included_blocks, name)) included_blocks.emplace_back(name);
  return found ? place->second : nullptr;
}

// Compares device and inode, so another path or a link to an open file is recognised. A failed
// fstat counts as not open.
bool parser_fileopen(FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return false;
  for (const auto& context : contexts) {
    const input_frame* frame = context->frame;
    // Passes over the given stream itself, closed frames, frames without a file and line ranges.
    if (!frame || !frame->isopen || !frame->file || frame->file == file || frame->stop) continue;
    struct stat other;
    if (fstat(fileno(frame->file), &other) == 0 && other.st_dev == status.st_dev &&
        other.st_ino == status.st_ino)
      return true;
  }
  return false;
}

void parser_newblock(const char* name, bool optional, int, const char*) {
  block_entered = false;
  if (parser_isopen()) {
    // There is one set of block state, so a block must reach its } before the next is announced.
    if (block_active) {
      char buffer[256];
      std::snprintf(buffer, sizeof buffer,
                    "parser_newblock: can't start new block (%s) inside active block (%s)", name,
                    expected_block.c_str());
      throw Failed(buffer);
    }
    expected_block = name;
    block_optional = optional;
    return;
  }
  if (!block_optional)
    context_error(std::string("Expecting to find ") + name + "block, but reached end of input file!\n");
}

bool parser_readline(input_context& context) {
  // Cleared first, so that an error while reading does not name a token of the line before.
  parser_clearlasttoken();
  char raw[MAXINPUTLINE];
  for (;;) {
    if (!context.frame->readline(raw, sizeof raw, &context)) return false;
    substitute_variables(current_line, sizeof current_line, raw, SUBST_LINE | SUBST_COMMENT);
    // Tested after substitution, on the text that the block parser would get.
    if (current_line[0] != '#') break;
  }
  parser_setline(current_line);
  return true;
}

bool parser_closecontext() {
  if (contexts.empty()) return false;
  // The bottom context may not end inside a block, whereas an include may.
  if (contexts.size() == 1 && block_active)
    context_error("Reached end of input while still parsing " + expected_block + " block!\n");
  input_context& top = *contexts.back();
  if (top.frame) {
    if (top.owned && parse_detail()) {
      std::ostream& out = trace_out();
      out << "Closing frame: ";
      top.frame->print_name(out) << '\n';
    }
    top.frame->close();
  }
  contexts.pop_back();
  // True while a context is left to read from.
  return !contexts.empty();
}

void parser_pushline(const char* text) {
  if (contexts.empty()) throw korvex::InternalError("parser_pushline");
  if (parse_detail()) trace_out() << "Pushing line onto input stack: " << text << '\n';
  // Added at the back while readline takes from the front, so lines come out in the order pushed.
  contexts.back()->pushed.emplace_back(text);
}

namespace {
size_t command_lines = 0;  // lines of standard input read at the prompt
}  // namespace

size_t parser_commandlines() { return command_lines; }

void parser_getcommand(const char* prompt) {
  char buffer[MAXINPUTLINE];
  // Asks again when a line is empty after substitution.
  do {
    std::cout << prompt << std::flush;
    std::cin.getline(buffer, sizeof buffer);
    // Both bits are set when nothing could be read; a last line without a newline sets eof alone
    // and is still used.
    if (std::cin.eof() && std::cin.fail()) throw Failed("end of standard input");
    ++command_lines;
    if (std::cin.fail()) {
      // the rest of the line is skipped with it
      std::cin.clear();
      // Has to follow clear, as ignore extracts nothing from a failed stream.
      std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      throw Failed(("the line is longer than " + std::to_string(MAXINPUTLINE - 1) + " characters")
                       .c_str());
    }
    substitute_variables(current_line, sizeof current_line, buffer, SUBST_LINE);
  } while (!current_line[0]);
  parser_clearlasttoken();
  parser_setline(current_line);
}

// Returns true with a line of the expected block ready for the token functions, and false at its
// }, at the end of input, or at another built-in header when the block is optional. With all
// false, directives other than include, includeonce and setenv go to the caller instead of being
// run.
bool parser_getline(bool all) {
  if (expected_block.empty()) input_error("parser_getline: no block started");
  if (contexts.empty()) return false;
  for (;;) {
    if (!line_pending) {
      if (!parser_readline(*contexts.back())) {
        // Tested before the context closes, so that the message can still give a position.
        if (contexts.size() == 1 && !block_optional && !block_entered) {
          // A required block that the input lacks is named here, where it was looked for.
          std::string message = "Expecting to find " + expected_block +
                                " block, but reached end of input file";
          if (definition_flag)
            message += " (the block " + last_definition +
                       " was read as a user-defined block: misspelled?)";
          context_error(message + "\n");
        }
        // Otherwise the context below goes on after its include line.
        if (!parser_closecontext()) return false;
        continue;
      }
    }
    line_pending = false;
    char* text = skip_blanks(current_line);
    if (*text == '}') {
      if (!block_active) input_error("Unexpected } block end");
      if (*skip_blanks(text + 1)) trailing_brace_warning().raise();
      block_active = false;
      block_places[expected_block].last = contexts.back()->frame->line;
      if (parse_trace()) parser_printcontext(std::cerr) << "finishing parsing block: " << expected_block << '\n';
      parser_setline(nullptr);
      return false;
    }
    if (!*text) continue;
    if (parse_trace()) {
      std::ostream& out = trace_out() << "Parsing ";
      contexts.back()->frame->print_position(out) << ": " << current_line << '\n';
    }
    // "spinsys {" gives length 7 and the word "spinsys"; a line without blanks is a single word.
    size_t length = std::strcspn(text, " \t");
    const std::string word(text, length);
    handler_table& directives = get_input_directives();
    const auto directive = directives.find(word);
    bool known = false;
    if (directive != directives.end()) {
      known = true;
      char* after = text + length;
      if (*after) ++after;
      parser_setline(after);
      const bool always = word == "include" || word == "includeonce";
      if (word == "setenv") {
        setenv_directive();
        continue;
      }
      if (always || all) {
        // A library error inside a variable or include line (a nucleus name where none is
        // valid, say) is an input error at that line, as it is in any block directive.
        try {
          directive->second.invoke();
          parser_checkempty();
        } catch (const korvex::MatrixException& exc) {
          // Interactive optimisation gets the library exception itself instead of an ended run.
          if (interactive_optimisation) throw;
          parser_printcontext(std::cerr) << exc;
          std::cerr.flush();
          error_exit(3);
        }
        continue;
      }
    }
    // Puts the whole line back, since a known directive above had set the text after its name.
    parser_setline(text);
    // "par {" inside an open spinsys block points to a forgotten }, provided par is a declared
    // block and no input directive.
    if (block_active && !known && listed(declared_blocks, word) &&
        *skip_blanks(text + length) == '{' && skip_blanks(text + length) != text + length)
      input_error(expected_block + " block not closed (a line } is missing before " + word + " {)");
    // Outside a block this returns a known directive that all = false left for the caller.
    if (known || block_active) return true;
    // a block header: "name {"
    if (length > 127) input_error("block name too long (max of 127 characters)");
    char* brace = skip_blanks(text + length);
    if (brace == text + length || *brace != '{') input_error("Expecting block start");
    // "spinsys { nuclei 1H }" would read the block's directives as nothing and the lines
    // after it as the block
    const char* const after_brace = skip_blanks(brace + 1);
    if (*after_brace && *after_brace != '#')
      input_error("text after the { of block " + word + ": " + after_brace +
                  " (a block's directives go on the lines after its {, its } on a line of its "
                  "own)");
    if (word == expected_block) {
      block_active = true;
      block_entered = true;
      const input_frame& frame = *contexts.back()->frame;
      block_places[word] = block_place{frame.name, frame.line, frame.line};
      definition_flag = false;
      if (parse_trace()) parser_printcontext(std::cerr) << "found expected parsing block: " << word << '\n';
      continue;
    }
    const auto place = blocks.find(word);
    if (place != blocks.end() && !place->second) {
      if (block_optional) {
        // If an optional par is awaited and "proc {" comes, the header stays in current_line, and
        // the call made after parser_newblock("proc") starts with it.
        line_pending = true;
        return false;
      }
      context_error("can't redefine built-in block (out of order?): " + word + "\n");
    }
    if (place != blocks.end()) {
      redefining_function_warning().raise(word.c_str());
      replaced_definitions.push_back(place->second);  // an include may still read it
    }
    // Definitions met inside includes or line ranges are not listed, so they are not reported when
    // they stay unread.
    const bool main_input = contexts.size() == 1 && !contexts.back()->frame->stop;
    bool seen = false;
    for (const auto& definition : main_definitions) seen = seen || definition.first == word;
    if (main_input && !seen) main_definitions.emplace_back(word, parser_position());
    // Reads through the closing } in the same frame, so the next turn of the loop starts on the
    // line after it.
    blocks[word] = read_block_definition(*contexts.back()->frame, word);
    definition_flag = true;
    last_definition = word;
  }
}

// "spinsys, par and proc"
std::string block_list() {
  std::string list;
  for (size_t i = 0; i < declared_blocks.size(); i++) {
    if (i) list += i + 1 == declared_blocks.size() ? " and " : ", ";
    list += declared_blocks[i];
  }
  return list;
}

void parser_checkfinished() {
  if (block_active || line_pending)
    input_error("closing file before block parsed (use -verbose:parse to diagnose)");
  // A misspelt built-in name looks like a user-defined block that no include reads, and that is
  // how it is found here.
  for (const auto& [name, position] : main_definitions) {
    if (listed(included_blocks, name) || listed(tolerated_blocks, name)) continue;
    if (interactive_optimisation) throw Failed(("unknown block " + name).c_str());
    print_thread_prefix(std::cerr) << "At " << position << ": unknown block " << name
                                   << " (the blocks are " << block_list()
                                   << "; a block of another name is read only by include)\n";
    error_exit(3);
  }
  // Still set when no expected block followed the last user-defined one.
  if (definition_flag && !listed(tolerated_blocks, last_definition))
    internal_include_warning().raise(expected_block.c_str());
  while (!contexts.empty()) {
    // One line left over is enough to warn and stop; contexts with nothing left are closed down to
    // the bottom one.
    if (parser_readline(*contexts.back())) {
      rest_ignored_warning().raise();
      return;
    }
    parser_closecontext();
  }
}

bool parser_dumpblock(const char* name, bool optional, bool repeat) {
  for (;;) {
    parser_newblock(name, optional);
    bool written = false;
    while (parser_getline(false)) {
      const char* rest = parser_restofline();
      if (!rest) rest = "";
      // Directives that stand before the header are written as they are, without the tab and
      // outside the braces.
      if (!block_active) {
        std::cout << rest << '\n';
      } else {
        if (!written) std::cout << name << " {\n";
        written = true;
        std::cout << '\t' << rest << '\n';
      }
      parser_setline(nullptr);
    }
    // Nothing written means a missing or empty block, which also ends a repeat.
    if (!written) return true;
    std::cout << "}\n";
    if (!repeat) return true;
  }
}

void input_position::record() {
  const input_context* context = parser_currentcontext();
  known = context && context->frame;
  if (!known) return;
  // The values are copied, so the position can be printed after the frame is gone.
  name = context->frame->name;
  line = context->frame->line;
  nlines = context->frame->nlines;
}

std::ostream& input_position::print(std::ostream& ostr) const {
  if (!known) return ostr << "start";
  if (line == 0) return ostr << "start of " << name;
  if (nlines < 2) return ostr << "line " << line << " of " << name;
  return ostr << "lines " << (line - nlines + 1) << '-' << line << " of " << name;
}

namespace {
// The InputError objects alive: thrown and not yet handled.
int live_input_errors = 0;
}  // namespace

InputError::InputError(std::string message, std::string position, std::string report, int status)
    : message_(std::move(message)),
      position_(std::move(position)),
      report_(std::move(report)),
      status_(status) {
  // The copy constructor counts as well, because throwing may copy the object and the destructor
  // lowers the count for copies too.
  ++live_input_errors;
}

InputError::InputError(const InputError& other)
    : message_(other.message_),
      position_(other.position_),
      report_(other.report_),
      status_(other.status_) {
  ++live_input_errors;
}

InputError::~InputError() { --live_input_errors; }

int report_input_error(const InputError& error) {
  std::cerr << error.report();
  std::cerr.flush();
  std::cout.flush();
  return error.status();
}

// True from the throw until the last copy is destroyed, but not in interactive optimisation, where
// rethrow_input_error turns the error into Failed.
bool input_error_ending_run() { return live_input_errors > 0 && !interactive_optimisation; }

void rethrow_input_error(const InputError& error) {
  // A bare throw passes on the exception being handled, so this has to be called from within a
  // catch block; elsewhere it would terminate the program.
  if (!interactive_optimisation) throw;
  throw Failed(error.message().c_str());
}

std::ostream& input_error_prefix(std::ostream& ostr) {
  // Once the contexts are gone, the recorded position of the running directive takes their place.
  const input_position* const running = running_directive::current();
  if (!contexts.empty() || !running || !running->known) return parser_printcontext(ostr);
  print_thread_prefix(ostr) << "At ";
  return running->print(ostr) << ": ";
}

// Callers here have printed their message already, so the report is empty and report_input_error
// adds nothing.
void error_exit(int status) { throw InputError("Operation failed", parser_position(), "", status); }

void input_error(const char* message, int status) {
  std::ostringstream report;
  std::string position;
  const input_position* const running = running_directive::current();
  // The same choice as in input_error_prefix, so that position and report name the same place.
  if (contexts.empty() && running && running->known) {
    std::ostringstream where;
    running->print(where);
    position = where.str();
  } else {
    position = parser_position();
  }
  input_error_prefix(report) << message << '\n';
  throw InputError(message, position, report.str(), status);
}

void input_error(const std::string& message, int status) { input_error(message.c_str(), status); }

void input_error_at(const input_position& where, const std::string& message) {
  // input_error throws, so control does not come back to build a position that is unknown.
  if (!where.known) input_error(message);
  std::ostringstream position;
  where.print(position);
  input_error_at_position(position.str(), message);
}

std::string parser_blockposition(const char* name) {
  const auto place = block_places.find(name);
  if (place == block_places.end()) return "";
  const block_place& where = place->second;
  if (where.first == where.last) return "line " + std::to_string(where.first) + " of " + where.file;
  return "lines " + std::to_string(where.first) + "-" + std::to_string(where.last) + " of " +
         where.file;
}

void block_input_error(const char* name, const std::string& message) {
  // For a block that was not read the position is empty, and the call falls back to input_error.
  input_error_at(parser_blockposition(name), message);
}

std::string parser_position() {
  if (contexts.empty()) return std::string();
  std::ostringstream position;
  contexts.back()->frame->print_position(position);
  return position.str();
}

void input_error_at(const std::string& position, const std::string& message) {
  // While input is open, the reader's current position is used in place of the given one.
  if (parser_isopen() || position.empty()) input_error(message);
  input_error_at_position(position, message);
}

void input_error_in_block(const char* name, const std::string& message) {
  // Unlike block_input_error, this names the block's lines even while input is still open.
  const std::string position = parser_blockposition(name);
  if (position.empty()) input_error(message);
  input_error_at_position(position, message);
}

void input_error_at_position(const std::string& position, const std::string& message, int status) {
  std::ostringstream report;
  print_thread_prefix(report) << "At " << position << ": " << message << '\n';
  throw InputError(message, position, report.str(), status);
}

std::string without_newline(const std::string& message) {
  // Takes off a single newline: the report keeps its line end while the stored message goes
  // without.
  if (!message.empty() && message.back() == '\n') return message.substr(0, message.size() - 1);
  return message;
}

// Defines an accessor whose warning is made on the first call; parent is a variable, whose address
// is taken inside.
#define QARVEL_CONTEXT_WARNING(function, text, parent)                               \
  ContextWarning<korvex::Failed>& function() {                                       \
    static auto& w = make_warning<ContextWarning<korvex::Failed>>(text, &(parent)); \
    return w;                                                                        \
  }
#define QARVEL_THREAD_WARNING(function, text, parent)                               \
  ThreadWarning<korvex::Failed>& function() {                                       \
    static auto& w = make_warning<ThreadWarning<korvex::Failed>>(text, &(parent)); \
    return w;                                                                       \
  }

QARVEL_CONTEXT_WARNING(empty_loop_warning, "empty loop/control object", program_warning)
QARVEL_CONTEXT_WARNING(redefining_function_warning, "redefining function: ", program_warning)
QARVEL_CONTEXT_WARNING(includeonce_list_warning,
                       "includeonce combined with list arguments.  Doesn't make much sense!",
                       program_warning)
QARVEL_CONTEXT_WARNING(instruction_ignored_warning, "instruction ignored", program_warning)
QARVEL_CONTEXT_WARNING(double_quote_warning, "Quoting arguments with \" is no longer necessary",
                       program_warning_once)
QARVEL_THREAD_WARNING(unreadable_directory_warning, "not a readable directory (skipped): ",
                      program_warning)
QARVEL_THREAD_WARNING(empty_path_warning, "empty path element (skipped) in ", program_warning)
QARVEL_THREAD_WARNING(nonconst_format_warning,
                      "Formatting non-constant variable outside of main execution loop at $",
                      program_warning_once)
QARVEL_CONTEXT_WARNING(setenv_lowercase_warning,
                       "setenv variable name will not be recognised in Qarvel as environment "
                       "variable (contains lower case characters)",
                       program_warning)
QARVEL_CONTEXT_WARNING(setenv_parsed_warning,
                       "environment variable has already been parsed - this setenv will have no "
                       "effect",
                       program_warning)
