// include/includeonce, the search path and the input directive table.
#include "sim/input/Includes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>

#include "korvex/List"
#include "sim/input/Directives.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/FilesRead.h"
#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/input/VariableDirectives.h"

namespace {

// Carries out include and includeonce, and finds files along the search path. Without list
// arguments, include_directive pushes a new input context for a block or file; with them, it
// pushes one plain include line per element, and these come back through the same directive.
// pathopen tries the directories that build_search_path gathered, so before that call only names
// beginning with '/' can open. Files opened for reading are noted as read by the run.
std::vector<std::string> path;
bool path_built = false;
std::set<std::string> included_once;

constexpr int include_value_flags = PARSE_NOFIT | PARSE_LIST | PARSE_NOARRAY | PARSE_ALWAYSNEW;

std::string format_full(double x) {
  char buffer[32];
  // Fifteen digits keep 0.1 as "0.1", where seventeen would print 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.15g", x);
  return buffer;
}

bool open_is_directory(FILE* file) {
  struct stat status;
  return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

FILE* open_file(const char* name, const char* mode) {
  FILE* file = std::fopen(name, mode);
  // Opening a directory for reading can succeed in fopen, so the open file itself is checked.
  if (file && open_is_directory(file)) {
    std::fclose(file);
    // Set after fclose, which may change errno itself.
    errno = EISDIR;
    return nullptr;
  }
  // Noting the file makes system calls that may change errno, and pathopen relies on the reason
  // fopen left.
  const int reason = errno;
  if (mode[0] == 'r') note_file_read(file);
  errno = reason;
  return file;
}

}  // namespace

handler_table& get_input_directives() {
  static handler_table table;
  // The initializer runs once, on first use. register_input_directives gets the table as an
  // argument because calling back here would re-enter this initialization.
  static const bool registered = (register_input_directives(table), true);
  (void)registered;
  return table;
}

void register_input_directives(handler_table& table) {
  table["includeonce"] = par_t(include_directive, 1, true);
  table["include"] = par_t(include_directive, 0, true);
  table["setenv"] = par_t(setenv_directive, true);
  table["verbose"] = par_t(verbose_directive, true);
  register_variable_directives(table);
}

void include_directive(int once) {
  const std::string name = parse_string(0);
  std::vector<std::string> texts;
  std::vector<korvex::List<double>> lists;
  size_t repeat = 1;
  bool have_list = false;
  while (parser_haveargument()) {
    char* token = parse_token(0);
    // A quoted literal stays text and is not evaluated, which is how the include lines pushed
    // below bring their arguments back.
    if (token[0] == '\'') {
      remove_enclosing(token, '\'');
      texts.emplace_back(token);
      lists.emplace_back();
      continue;
    }
    korvex::List<double> values;
    parse_value_list(values, token, include_value_flags);
    check_dirty_links();  // a varying value, refused here while the line is the include's
    // A single value counts as text, not as a list, so it can accompany lists of any length.
    if (values.size() == 1) {
      texts.push_back(format_full(values(0)));
      lists.emplace_back();
      continue;
    }
    // The first list fixes the number of repeats, even when it is empty: a later list of three is
    // then refused as 0 against 3.
    if (!have_list) {
      repeat = values.size();
      have_list = true;
    } else if (values.size() != repeat) {
      input_error("include: list arguments have incompatible lengths: " + std::to_string(repeat) +
                  " and " + std::to_string(values.size()));
    }
    texts.emplace_back();
    lists.push_back(values);
  }
  if (once) {
    if (repeat != 1) includeonce_list_warning().raise();
    // Names are compared as written, so two spellings of one file count as two.
    const bool already = included_once.count(name) != 0;
    if (verbose & VER_PARSE)
      std::cout << "File " << name << " already included: " << (already ? "Yes\n" : "No\n");
    if (already) return;
    included_once.insert(name);
  }
  if (repeat == 0) return;
  if (!have_list) {
    bool declared = false;
    // A block the parser knows by this name is taken before a file.
    input_frame* block = parser_findblock(name.c_str(), declared);
    if (declared && !block) input_error("Attempt to include built-in block " + name);
    auto context = std::make_unique<input_context>();
    context->open(block ? block : new input_frame(name), texts, block != nullptr);
    parser_pushcontext(std::move(context));
    return;
  }
  for (size_t i = 0; i < repeat; ++i) {
    // The line says include even for includeonce, whose name was recorded above and would stop
    // every repeat. For a.in with 'x' and the list 1, 2 the lines are: include a.in 'x' '1' and
    // include a.in 'x' '2'.
    std::string line = "include " + name;
    // An empty list here marks a text argument; a truly empty list made repeat 0 and has already
    // returned.
    for (size_t k = 0; k < texts.size(); ++k)
      line += " '" + (lists[k].empty() ? texts[k] : format_full(lists[k](i))) + "'";
    if (line.size() >= MAXINPUTLINE) input_error("overflow when constructing input line");
    parser_pushline(line.c_str());
  }
}

void add_to_path(std::vector<std::string>& list, const char* value) {
  const std::string text = value ? value : ".";
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    const std::string element =
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // "/a::/b" has an empty middle element, and a trailing colon leaves an empty last one; both
    // only warn.
    if (element.empty()) {
      empty_path_warning().raise(text.c_str());
    } else if (isdirectory(element.c_str())) {
      list.push_back(element);
      if (verbose_level > 1) std::cout << "Adding to path: " << element << '\n';
    } else {
      unreadable_directory_warning().raise(element.c_str());
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

void build_search_path() {
  // The path is built once, so a later change of QARVEL_PATH has no effect on it.
  if (path_built) return;
  path_built = true;
  add_to_path(path, parser_getenv("QARVEL_PATH"));
}

const std::vector<std::string>& search_path() { return path; }

FILE* pathopen(const char* name, const char* mode) {
  if (name[0] == '/') return open_file(name, mode);
  char candidate[MAXINPUTLINE];
  // The reason reported is that of a file found but not opened (a directory, no permission)
  // before that of a name found nowhere.
  int reason = ENOENT;
  for (const std::string& directory : path) {
    const int needed = std::snprintf(candidate, sizeof candidate, "%s%c%s", directory.c_str(), '/', name);
    // No file has a path that long: the name is not found there.
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof candidate) continue;
    if (FILE* file = open_file(candidate, mode)) return file;
    // Keeps the first telling error: if one directory holds an unreadable file and the next lacks
    // the name, the permission error is reported. A later directory can still succeed.
    if (errno != ENOENT && errno != ENOTDIR && reason == ENOENT) reason = errno;
  }
  errno = reason;
  return nullptr;
}

bool isdirectory(const char* name) {
  struct stat status;
  return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}
