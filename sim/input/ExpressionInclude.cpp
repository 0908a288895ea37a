// Values included in expressions: "file" read along the search path, `command` run through
// the shell with its standard output read as numbers.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/matrix_reader"
#include "sim/input/Expression.h"
#include "sim/input/Includes.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"

using korvex::Failed;
using korvex::List;

namespace include_detail {

struct file_closer {
  FILE* file;
  ~file_closer() {
    if (file) std::fclose(file);
  }
};

}  // namespace include_detail

ExpressionInclude::ExpressionInclude(const char* text, bool dynamic)
    : text_(text), dynamic_(dynamic), substituted_(std::strchr(text, '$') != nullptr) {
  where_.record();
  if (!dynamic && substituted_) input_error("Can't use $ variables in static includes");
}

void ExpressionInclude::print(std::ostream& ostr, const Expression&) const {
  const char quote = dynamic_ ? '`' : '"';
  ostr << quote << text_ << quote;
}

void ExpressionInclude::get(List<double>& result, const Expression&) const {
  if (!dynamic_) {
    const include_detail::file_closer file{pathopen(text_.c_str(), "r")};
    if (!file.file) {
      input_error_prefix(std::cerr) << "failed to read: " << text_ << '\n';
      throw Failed("File open failed");
    }
    try {
      korvex::read_list(file.file, result);
    } catch (const korvex::MatrixException& exc) {
      input_error_prefix(std::cerr) << "failed to parse " << text_ << ": " << exc.message() << '\n';
      throw Failed("File open failed");
    }
    return;
  }
  // Run again at a later row, after the input was read: its errors name the line of the value.
  const running_directive running(where_);
  char command[256];
  substitute_variables(command, sizeof command, text_.c_str(), SUBST_UNESCAPE);
  if (verbose && verbose_level > 1) std::cout << "Executing dynamic include: " << command << '\n';
  std::cout.flush();
  std::cerr.flush();
  FILE* pipe = popen(command, "r");
  if (!pipe) {
    input_error_prefix(std::cerr) << "`` expression failed: " << command << '\n';
    error_exit(3);
  }
  bool failed = false;
  try {
    result = korvex::read_raw_vector(pipe, korvex::read_text_values);
  } catch (const korvex::MatrixException&) {
    failed = true;
    // Let the command finish before it is waited for.
    char discard[256];
    while (std::fread(discard, 1, sizeof discard, pipe) > 0) {
    }
  }
  const int status = pclose(pipe);
  if (status < 0) std::perror("pclose");
  if (failed || status != 0) {
    input_error_prefix(std::cerr) << "`` expression (" << command << ") failed or didn't return simple number\n";
    error_exit(3);
  }
}
