// Orientation sets, crystal files and the powder method.
#include "sim/state/CrystalFile.h"

#include <sys/stat.h>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/matrix_print"
#include "korvex/matrix_reader"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Directives.h"
#include "sim/input/Includes.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/OrientationSetSizes.h"
#include "sim/state/OrientationVariables.h"

namespace {

constexpr double radians_per_degree = 0.017453292519943295;

enum : int {
  FLAG_SPHERE = 1,
  FLAG_HEMISPHERE = 2,
  FLAG_OCTANT = 4,
  FLAG_START = 256,
  FLAG_END = 512,
  FLAG_MIDDLE = 1024,
  FLAG_BOTH = 2048,
  FLAG_REVERSE = 8192,
  RANGE_FLAGS = FLAG_SPHERE | FLAG_HEMISPHERE | FLAG_OCTANT,
  OFFSET_FLAGS = FLAG_START | FLAG_END | FLAG_MIDDLE | FLAG_BOTH,
};

const char* const crystal_file_syntax =
    "\nSyntax:\tcrystal_file single <alpha> <beta> <gamma>\nor\tcrystal_file "
    "[3zcw<N>|zcw<N>|sphericalzcw<N>|beta<N>|alphabeta<Nalpha>,<Nbeta>] "
    "[-sphere|-hemisphere|-octant] [-start|-middle|-end|-both] [-reverse]\nor\tcrystal_file "
    "<crystal orientations file> [-reverse]\n";

orientation_set_state& state_storage() {
  static auto& state = *new orientation_set_state;
  return state;
}

const flag_table& crystal_flags() {
  static const flag_table table{{"reverse", FLAG_REVERSE}, {"sphere", FLAG_SPHERE},
                                {"hemisphere", FLAG_HEMISPHERE}, {"octant", FLAG_OCTANT},
                                {"start", FLAG_START},     {"end", FLAG_END},
                                {"middle", FLAG_MIDDLE},   {"both", FLAG_BOTH}};
  return table;
}

ThreadWarning<korvex::Failed>& high_index_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "ZCW index is very high (>100).  Use zcwXXX rather than zcw:XXX to set explicit number of "
      "orientations",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& explicit_flags_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "range qualifier flags have no effect on explicit sample (ignored)", &program_warning, 3);
  return w;
}

ThreadWarning<korvex::InvalidParameter>& invalid_weight_warning() {
  static auto& w = *new ThreadWarning<korvex::InvalidParameter>(
      "found invalid weighting factor(s) (<=0.0) in .cry file", &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& fixed_orientations_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "number of orientations is fixed for this powder sampling", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& three_angle_gamma_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "explicit gamma angle integration (gamma_angles) makes little sense combined with a "
      "3-angle powder method",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& static_gamma_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "gamma_angles set in static simulation (ignored)", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& default_gamma_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "neither gamma_angles, gamma_zero, nor 3 angle integration specified in spinning "
      "simulation.  Defaulting to single gamma angle of zero.",
      &program_warning_once, 3);
  return w;
}

struct file_closer {
  void operator()(FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<FILE, file_closer>;

// message with %s replaced by path, at most 127 characters.
std::string limited_message(const char* format, const char* path) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, path);
  return buffer;
}

// The first line of a headerless text matrix file, counted from 1 in the whole file, whose
// number of values differs from that of the first line of values; 0 when all agree. The
// comment lines before the values and blank lines hold no row. The file is read from its
// start; count and first receive the two numbers of values.
//   0 0 1
//   90 90      <- line 2: 2 values, the first row 3
size_t first_unequal_row(std::FILE* fp, size_t& count, size_t& first) {
  std::rewind(fp);
  size_t line = 1, items = 0;
  bool in_item = false, values_seen = false, comment = false, at_start = true;
  first = 0;
  for (;;) {
    const int ch = std::fgetc(fp);
    if (ch == EOF || ch == '\n') {
      if (items > 0) {
        if (!values_seen) {
          first = items;
          values_seen = true;
        } else if (items != first) {
          count = items;
          return line;
        }
      }
      if (ch == EOF) return 0;
      line++;
      items = 0;
      in_item = comment = false;
      at_start = true;
      continue;
    }
    if (at_start && !values_seen && (ch == '#' || ch == '%')) comment = true;
    at_start = false;
    if (comment) continue;
    const bool blank = ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r';
    if (!blank && !in_item) items++;
    in_item = !blank;
  }
}

// The plain matrix file of that name along the search path; false when no regular file of
// that name opens. A file that opens but does not read as a matrix, or a headerless one
// whose lines hold different numbers of values, is an input error naming the file.
bool read_orientation_matrix(korvex::Matrix<double>& matrix, const char* name) {
  file_handle file(pathopen(name, "r"));
  if (!file) return false;
  struct stat status;
  if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const std::string prefix = std::string("Crystal orientations file ") + name + ": ";
  std::string failure;
  size_t line = 0, count = 0, first = 0;
  try {
    const korvex::MatrixFileHeader header = korvex::read_matrix_header(file.get());
    if (header.rows < 0) line = first_unequal_row(file.get(), count, first);
    if (!line) {
      std::rewind(file.get());
      korvex::read_matrix(file.get(), matrix);
    }
  } catch (const korvex::MatrixException& exc) {
    failure = exc.message();
  }
  if (line)
    input_error(prefix + "line " + std::to_string(line) + " holds " + std::to_string(count) +
                " values, the first row " + std::to_string(first));
  if (!failure.empty()) input_error(prefix + failure);
  return true;
}

bool has_cry_extension(const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 4, ".cry") == 0;
}

// explicit file: <name>.cry written whole, read as a SIMPSON crystal file | matrix file |
// <name>.cry
void read_explicit_orientations(const char* name) {
  orientation_set_state& state = orientation_set();
  korvex::Matrix<double>& matrix = state.explicit_matrix;
  if (has_cry_extension(name) && file_handle(pathopen(name, "r"))) {
    try {
      read_simpsoncry(matrix, name);
    } catch (const korvex::MatrixException& exc) {
      input_error(std::string("Crystal orientations file ") + name + ": " + exc.message());
    }
  } else if (read_orientation_matrix(matrix, name)) {
    if (matrix.cols() != 3 && matrix.cols() != 4)
      input_error(std::string("Crystal orientations file must have 3 or 4 columns: ") + name);
    check_orientation_weights(matrix);
  } else {
    const std::string cry = std::string(name) + ".cry";
    try {
      read_simpsoncry(matrix, cry.c_str());
    } catch (const korvex::FileCorrupt& exc) {
      input_error("Crystal orientations file " + cry + ": " + exc.message());
    } catch (const korvex::MatrixException&) {
      input_error(std::string("Failed to open ") + name +
                  " for crystal orientations or unknown sampling specification (known: zcw, "
                  "sphericalzcw, 3zcw, beta, alphabeta, single)");
    }
  }
  for (size_t r = 0; r < matrix.rows(); r++)
    for (size_t c = 0; c < matrix.cols(); c++)
      if (!std::isfinite(matrix(r, c)))
        input_error(std::string("Crystal orientations file holds a value that is not a finite "
                                "number (row ") +
                    std::to_string(r + 1) + "): " + name);
  const size_t weights = matrix.cols() - 1;
  double total = 0.0, largest = 0.0;
  for (size_t r = 0; r < matrix.rows(); r++) {
    // A weight of 0 leaves its orientation out (with the warning); one below 0 is no weight.
    if (matrix(r, weights) < 0.0) {
      std::ostringstream message;
      message << "Crystal orientations file holds a negative weight (row " << r + 1 << ": "
              << matrix(r, weights) << "): " << name;
      input_error(message.str());
    }
    total += matrix(r, weights);
    largest = std::max(largest, std::fabs(matrix(r, weights)));
  }
  // Weights near the ends of the range (1e308, whose sum overflows, or 1e-320) are scaled by
  // a power of two, which keeps every ratio exactly; weights of ordinary size stay as read.
  if (!std::isfinite(total) || (largest > 0.0 && (largest > 1e150 || largest < 1e-150))) {
    const int shift = -std::ilogb(largest);
    total = 0.0;
    for (size_t r = 0; r < matrix.rows(); r++) {
      matrix(r, weights) = std::ldexp(matrix(r, weights), shift);
      total += matrix(r, weights);
    }
  }
  if (!(total > 0.0))
    input_error(std::string("Crystal orientations file has no positive total weight: ") + name);
}

struct method_prefix {
  const char* prefix;
  int code;
};
constexpr method_prefix method_prefixes[] = {{"3zcw", POWDER_ZCW3},
                                             {"zcw", POWDER_ZCW},
                                             {"sphericalzcw", POWDER_SPHERICALZCW},
                                             {"beta", POWDER_BETA},
                                             {"alphabeta", POWDER_ALPHABETA}};

bool is_zcw_method(int code) {
  return code == POWDER_ZCW || code == POWDER_ZCW3 || code == POWDER_SPHERICALZCW;
}

const char* set_family(int code) {
  switch (code) {
    case POWDER_ZCW:
      return "zcw";
    case POWDER_ZCW3:
      return "3zcw";
    default:
      return "sphericalzcw";
  }
}

// The last set index a ZCW family's count form may suggest in its hint.
int highest_hinted_index(int code) { return code == POWDER_ZCW3 ? 40 : 20; }

// A ZCW set index or count, or a grid's angle counts, that the powder method cannot hold is an
// input error here, where it still has its position.
void check_sampling_numbers(const orientation_set_state& state) {
  const int code = state.method;
  const int quality = state.powderquality;
  if (is_zcw_method(code) && state.index_form) {
    if (orientation_set_count(set_family(code), quality) == 0) {
      int last = 0;
      while (orientation_set_count(set_family(code), last + 1) > 0) last++;
      input_error(std::string("no orientation set of that index (0 to ") + std::to_string(last) +
                  "): " + set_family(code) + ":" + std::to_string(quality));
    }
  } else if (is_zcw_method(code)) {
    std::ostringstream message;
    if (find_orientation_set(quality, set_family(code), highest_hinted_index(code), message) < 0) {
      parser_printcontext(std::cerr) << message.str();
      error_exit(3);
    }
  } else if (code == POWDER_BETA || code == POWDER_ALPHABETA) {
    if (quality < 1 || state.alpha_count < 1)
      input_error("numbers of angles must be positive: " +
                  (code == POWDER_BETA ? "beta" + std::to_string(quality)
                                       : "alphabeta" + std::to_string(state.alpha_count) + "," +
                                             std::to_string(quality)));
  }
}

// single <alpha> <beta> <gamma>
void parse_single_orientation() {
  orientation_set_state& state = orientation_set();
  SystemVariable<double*>* const angles[] = {&alpha_variable(), &beta_variable(),
                                             &gamma_variable()};
  bool varying = false;
  for (SystemVariable<double*>* angle : angles) {
    angle->parse();
    if (!angle->isconstant()) varying = true;
  }
  if (varying) state.powder_array = true;
  state.method = POWDER_NONE;
  state.powderquality = 0;
  state.single = true;
}

// The bytes of a file from its current position to its end.
std::string whole_file(std::FILE* fp) {
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;) text.append(buffer, n);
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One number as "%lg" reads it, the whole token: a leading '+' allowed, then the form of
// strtod (decimal, inf, nan, hexadecimal); from_chars for the common forms, the same value.
bool parse_number(const char* begin, const char* end, double& value) {
  const char* p = begin;
  if (p != end && *p == '+' && end - p > 1 && p[1] != '-' && p[1] != '+') p++;
  const std::from_chars_result parsed = std::from_chars(p, end, value);
  if (parsed.ec == std::errc() && parsed.ptr == end) return true;
  const std::string token(begin, end);
  char* stop = nullptr;
  value = std::strtod(token.c_str(), &stop);
  return stop == token.c_str() + token.size() && !token.empty();
}

// The count and the records of a SIMPSON crystal file. The count comes first ("%i": decimal,
// or hexadecimal or octal by prefix). Records are lines of 3 numbers (alpha beta weight) or
// 4 (alpha beta gamma weight), the width of the first record line holding for all; blank
// lines are skipped and text after the last record is not read:
//   2
//   0 45 10 1
//   30 50 20 1
// A count line that holds more than the count keeps the older form, three numbers a record
// across any white space. count < 1 when no count is read. Failed "Corrupt SIMPSON crystal
// file?" for missing records or a record that is not numbers; FileCorrupt "line <n> holds
// <k> numbers, not 3 or 4" and "line <n> holds <k> numbers, the first record <w>" for record
// lines of another width.
struct simpson_records {
  long count = 0;
  size_t width = 3;
  std::vector<double> values;
};

// The count ends at a blank or the end of its line: 2.5 or 2x would shift every record.
// FileCorrupt "the count of orientations, <text>, is not a whole number" otherwise.
[[gnu::noinline]] void check_whole_count(const std::string& text, size_t after) {
  if (after >= text.size() || is_blank(text[after]) || text[after] == '\n') return;
  const size_t first = text.find_first_not_of(" \t\r\v\f\n");
  const size_t last = text.find_first_of(" \t\r\v\f\n", after);
  throw korvex::FileCorrupt(("the count of orientations, " + text.substr(first, last - first) +
                             ", is not a whole number")
                                .c_str());
}

simpson_records parse_simpson_records(const std::string& text) {
  simpson_records records;
  const char* const start = text.c_str();
  const char* const end = start + text.size();
  char* after = nullptr;
  const long count = std::strtol(start, &after, 0);
  if (after == start || count < 1 || count > std::numeric_limits<int>::max()) return records;
  check_whole_count(text, static_cast<size_t>(after - start));
  records.count = count;
  const char* p = after;
  const auto line_end = [end](const char* from) {
    const void* found = std::memchr(from, '\n', static_cast<size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
  };
  const char* const first_end = line_end(p);
  bool more = false;
  for (const char* q = p; q < first_end; q++) more = more || !is_blank(*q);
  const size_t wanted = static_cast<size_t>(count);
  if (more) {
    // count and records on one line: three numbers a record across any white space.
    while (records.values.size() < 3 * wanted) {
      while (p < end && (is_blank(*p) || *p == '\n')) p++;
      const char* token = p;
      while (p < end && !is_blank(*p) && *p != '\n') p++;
      double value;
      if (token == p || !parse_number(token, p, value))
        throw korvex::Failed("Corrupt SIMPSON crystal file?");
      records.values.push_back(value);
    }
    return records;
  }
  size_t line = 1;
  for (const char* q = start; q < p; q++) line += *q == '\n';
  size_t rows = 0, width = 0;
  p = first_end;
  while (rows < wanted) {
    if (p >= end) throw korvex::Failed("Corrupt SIMPSON crystal file?");
    p++;  // past the end of the previous line
    line++;
    const char* const stop = line_end(p);
    size_t numbers = 0;
    for (const char* q = p; q < stop;) {
      if (is_blank(*q)) {
        q++;
        continue;
      }
      const char* token = q;
      while (q < stop && !is_blank(*q)) q++;
      double value;
      if (!parse_number(token, q, value)) throw korvex::Failed("Corrupt SIMPSON crystal file?");
      records.values.push_back(value);
      numbers++;
    }
    p = stop;
    if (numbers == 0) continue;
    if (width == 0) {
      if (numbers != 3 && numbers != 4)
        throw korvex::FileCorrupt(("line " + std::to_string(line) + " holds " +
                                   std::to_string(numbers) + " numbers, not 3 or 4")
                                      .c_str());
      width = numbers;
    } else if (numbers != width) {
      throw korvex::FileCorrupt(("line " + std::to_string(line) + " holds " +
                                 std::to_string(numbers) + " numbers, the first record " +
                                 std::to_string(width))
                                    .c_str());
    }
    rows++;
  }
  records.width = width;
  return records;
}

}  // namespace

orientation_set_state& orientation_set() { return state_storage(); }

const korvex::PowderMethod* powder_method() { return orientation_set().method_object.get(); }

SystemVariable<int*>& powderquality_variable() {
  static auto& v = *new SystemVariable<int*>("powderquality", &orientation_set().powderquality);
  return v;
}

void register_crystal_file_directives() {
  register_system_variable(powderquality_variable());
  handler_table& table = get_par_Factory();
  table["crystal_file"] = par_t(parse_crystal_file, false);
  table["powderquality"] = par_t(set_powderquality, true);
  check_gamma_settings_hook = check_gamma_settings;
}

void parse_crystal_file() {
  orientation_set_state& state = orientation_set();
  if (!parser_haveargument()) input_error(crystal_file_syntax);
  state.index_form = false;
  std::string sampling = parse_string();
  const bool opens = !sampling.empty() && sampling.front() == '{';
  const bool closes = !sampling.empty() && sampling.back() == '}';
  if (opens != closes) input_error("Mismatched {}");
  if (opens) {
    state.powder_array = true;
    sampling = sampling.substr(1, sampling.size() - 2);
  }
  if (sampling == "single") {
    parse_single_orientation();
    return;
  }
  int code = POWDER_FILE;
  const char* rest = sampling.c_str();
  for (const method_prefix& entry : method_prefixes) {
    const size_t length = std::strlen(entry.prefix);
    if (sampling.compare(0, length, entry.prefix) == 0) {
      code = entry.code;
      rest += length;
      break;
    }
  }
  if (is_zcw_method(code) && *rest == ':') {
    state.index_form = true;
    rest++;
  }
  state.method = code;
  if (code == POWDER_FILE) {
    state.powderquality = 1;
    read_explicit_orientations(sampling.c_str());
  } else if (code == POWDER_ALPHABETA) {
    if (std::sscanf(rest, "%i,%i", &state.alpha_count, &state.powderquality) != 2)
      input_error("failed to parse numerical qualifier <alpha angles>,<beta angles>");
  } else {
    if (std::sscanf(rest, "%i", &state.powderquality) != 1)
      input_error("failed to parse numerical qualifier (zcw<N>|beta<N>)");
    if (is_zcw_method(code) && state.index_form && state.powderquality > 99)
      high_index_warning().raise();
  }
  if (code != POWDER_FILE) check_sampling_numbers(state);
  if (code == POWDER_ZCW3 && parser_nextisargument())
    state.gamma_range = parse_double() * radians_per_degree;
  const int flags = parse_flags(crystal_flags());
  state.reverse = (flags & FLAG_REVERSE) != 0;
  if (code == POWDER_FILE) {
    if (flags & ~FLAG_REVERSE) explicit_flags_warning().raise();
    return;
  }
  switch (flags & RANGE_FLAGS) {
    case 0:
    case FLAG_SPHERE:
      state.range = korvex::PowderMethod::sphere;
      break;
    case FLAG_HEMISPHERE:
      state.range = korvex::PowderMethod::hemisphere;
      break;
    case FLAG_OCTANT:
      state.range = korvex::PowderMethod::octant;
      break;
    default:
      input_error("cannot specify more than one range qualifier");
  }
  switch (flags & OFFSET_FLAGS) {
    case 0:
    case FLAG_MIDDLE:
      state.offset = korvex::PowderMethod::middle;
      break;
    case FLAG_START:
      state.offset = korvex::PowderMethod::start;
      break;
    case FLAG_END:
      state.offset = korvex::PowderMethod::end;
      break;
    case FLAG_BOTH:
      state.offset = korvex::PowderMethod::both;
      break;
    default:
      input_error("cannot specify more than one offset qualifier");
  }
}

bool powderquality_settable() { return orientation_set().powderquality > 1; }

void set_powderquality() {
  orientation_set_state& state = orientation_set();
  if (!parser_haveargument()) {
    std::cout << "powderquality: ";
    if (powderquality_settable())
      std::cout << state.powderquality << '\n';
    else
      std::cout << "<undefined>\n";
    return;
  }
  if (state.powder_array) input_error("cannot combine powderquality with array over powder orientations");
  if (!powderquality_settable()) input_error("cannot modify powderquality for this sampling");
  powderquality_variable().parse();
  if (state.powderquality < 2) input_error("invalid powder quality (>=2)");
  check_sampling_numbers(state);
}

void create_powder_method() {
  orientation_set_state& state = orientation_set();
  if (state.powderquality == state.last_quality) return;
  if (state.method > POWDER_SPHERICALZCW || state.method < 0)
    throw korvex::InternalError("Unknown powder type");
  if (is_zcw_method(state.method) && !state.index_form) {
    state.powderquality = orientation_set_index(state.powderquality, set_family(state.method),
                                                highest_hinted_index(state.method));
    // From now on the value is a set index, as powderquality shows it.
    state.index_form = true;
  }
  std::unique_ptr<korvex::PowderMethod> method;
  switch (state.method) {
    case POWDER_NONE:
      if (state.powder_array)
        method = std::make_unique<korvex::ExplicitSampling>(explicit_powder_matrix());
      else
        method = std::make_unique<korvex::PowderSingle>(
            korvex::Euler(orientation_alpha, orientation_beta, orientation_gamma));
      break;
    case POWDER_ZCW:
      method = std::make_unique<korvex::PlanarZCW>(state.powderquality, state.range, state.offset);
      break;
    case POWDER_BETA:
    case POWDER_ALPHABETA:
      method = std::make_unique<korvex::PlanarGrid>(state.alpha_count, state.powderquality,
                                                    state.range, state.offset);
      break;
    case POWDER_FILE:
      if (state.powderquality != 1) fixed_orientations_warning().raise();
      method = std::make_unique<korvex::ExplicitSampling>(state.explicit_matrix);
      break;
    case POWDER_ZCW3:
      method = std::make_unique<korvex::ZCW3>(state.powderquality, state.range, state.offset,
                                              state.gamma_range);
      break;
    case POWDER_SPHERICALZCW:
      method =
          std::make_unique<korvex::SphericalZCW>(state.powderquality, state.range, state.offset);
      break;
  }
  state.method_object = std::move(method);
  state.last_quality = state.powderquality;
  if (gamma_angles > 1 && state.method_object->angles() == 3) three_angle_gamma_warning().raise();
}

namespace crystal_file_detail {

// The check runs once the input has been read, so the error names the line of the
// gamma_angles directive.
[[noreturn]] void gamma_angles_error() {
  static const char message[] = "gamma_angles must be >1 (set gamma_zero for gamma_angles=1)";
  const dimension_position& where = gamma_angles_position();
  if (interactive_optimisation || !where.known) input_error(message);
  print_thread_prefix(std::cerr) << "At ";
  where.print(std::cerr) << ": " << message << '\n';
  error_exit(3);
}

}  // namespace crystal_file_detail

void check_gamma_settings() {
  if (gamma_angles != 0) {
    if (gamma_angles <= 1) crystal_file_detail::gamma_angles_error();
    if (spin_rate == 0.0) {
      static_gamma_warning().raise();
      gamma_angles = 0;
    }
  }
  create_powder_method();
  static const bool zero_used = havekey(get_par_Factory(), "gamma_zero");
  static const bool angles_used = havekey(get_par_Factory(), "gamma_angles");
  const orientation_set_state& state = orientation_set();
  const bool three_angles = state.method_object->angles() == 3 || state.single;
  if (three_angles && zero_used)
    input_error("Can't set both gamma_zero and single crystal orientation / 3 angle integration");
  if (spin_rate != 0.0 && !angles_used && !zero_used && !three_angles) {
    default_gamma_warning().raise();
    orientation_gamma = 0.0;
  }
}

void read_simpsoncry(korvex::Matrix<double>& matrix, const char* path) {
  file_handle file(pathopen(path, "r"));
  if (!file) throw korvex::Failed(limited_message("read_simpsoncry: failed to open %s", path).c_str());
  const std::string text = whole_file(file.get());
  file.reset();
  const simpson_records records = parse_simpson_records(text);
  if (records.count < 1)
    throw korvex::Failed(limited_message("read_simpsoncry: failed to parse %s", path).c_str());
  const size_t width = records.width;
  matrix.create(records.values.size() / width, width);
  for (size_t r = 0; r < matrix.rows(); r++)
    for (size_t c = 0; c < width; c++) matrix(r, c) = records.values[width * r + c];
  check_orientation_weights(matrix);
}

void check_orientation_weights(korvex::Matrix<double>& matrix) {
  if (matrix.cols() == 0) return;
  const size_t weight_column = matrix.cols() - 1;
  bool invalid = false;
  for (size_t r = 0; r < matrix.rows(); r++) {
    for (size_t c = 0; c < weight_column; c++) matrix(r, c) *= radians_per_degree;
    if (matrix(r, weight_column) <= 0.0) invalid = true;
  }
  if (invalid) invalid_weight_warning().raise();
}

korvex::Matrix<double>& explicit_powder_matrix() {
  korvex::Matrix<double>& matrix = orientation_set().powder_matrix;
  if (!matrix.empty()) return matrix;
  const size_t rows = set_array_loop();
  matrix.create(rows, 4);
  array_iter iterator;
  while (iterator.next()) {
    const size_t k = static_cast<size_t>(dimensions().row_index);
    matrix(k, 0) = orientation_alpha;
    matrix(k, 1) = orientation_beta;
    matrix(k, 2) = orientation_gamma;
    matrix(k, 3) = 1.0;
  }
  if ((verbose & VER_POWDER) && verbose_level > 1) {
    std::cout << "Explicit powder matrix\n";
    korvex::operator<<(std::cout, matrix) << '\n';
  }
  return matrix;
}

bool set_powder_array_rows() {
  orientation_set_state& state = orientation_set();
  if (!state.powder_array) return false;
  // Orientations from arrayed angles are the calculation rows already.
  if (state.method == POWDER_NONE) return true;
  create_powder_method();
  const size_t n = state.method_object->size();
  if (n >= 2) dimensions().array_dims.set(1, n);
  return true;
}
