// A seeded mutation fuzzer for a program of the suite: it takes the program's case folders (and
// plain input files) as its corpus, mutates their input files, answers and standard input token
// by token and byte by byte (binary data files field by field), runs the program on each mutated
// case in a scratch directory under time and memory limits, and reports every run that crashed,
// hung, made a huge allocation, wrote a value that is not a number (in a text or a MAT file),
// reported an internal error or a library error in its own terms, ended with an input or run
// error (status 3 or 4) that names no line and no file, left a file behind after a failed run
// (status 1 to 4, or a signal), or left a process or a shared-memory segment behind.
//
//   mutation_fuzz_driver --program build/Qarvel --corpus tests --plain examples --borrow tests/sim
//                        --inputs 300 --seed 1 [--timeout 10] [--memory 4096] [--sanitized]
//                        [--findings DIR] [--keep-going] [--tally 4] [--confirm-hangs 3600]
//
// With --confirm-hangs S, a run that passes the time limit is run again with a limit of S
// seconds: one that then ends is a slow run, not a hang, judged like any other and listed
// in the summary with its time; one that still does not end is the hang.
// The same seed gives the same inputs. Exit status 0 when no run was at fault, 1 when one was
// (the first fault ends the run unless --keep-going), 2 for a bad command line.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mutation_fuzz {

namespace fs = std::filesystem;

// splitmix64: the same numbers from a seed on every compiler and library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in 0 .. n-1 (n > 0).
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

struct Options {
  std::string program;
  std::vector<std::string> corpus;  // folders searched for case folders of the program
  std::vector<std::string> plain;   // folders whose files are inputs given as the one argument
  std::vector<std::string> borrow;  // folders of other programs' cases whose .in file is run
  size_t inputs = 100;
  uint64_t seed = 1;
  double timeout = 10.0;  // wall seconds per run
  double confirm = 0.0;   // wall seconds of the second run of a run past the limit; 0: none
  size_t memory_mb = 4096;
  bool sanitized = false;
  bool keep_going = false;
  std::string findings;  // folder for the inputs of faulty runs
  int tally = -1;        // exit status whose messages are counted and listed
};

// One run of the program: its files, arguments, standard input and added environment.
struct Case {
  std::string origin;
  std::map<std::string, std::string> files;  // relative path -> contents
  std::vector<std::string> args;
  std::string stdin_text;
  std::vector<std::string> env;  // NAME=value
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Case folders under root whose args name the program, in a fixed order.
void find_cases(const fs::path& root, const std::string& program, std::vector<Case>& cases) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename() == "args" &&
        entry.path().parent_path().parent_path().filename() == "cases")
      folders.push_back(entry.path().parent_path());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    const std::vector<std::string> args = split_lines(read_file(folder / "args"));
    if (args.empty() || args[0] != program) continue;
    Case c;
    c.origin = folder.string();
    c.args.assign(args.begin() + 1, args.end());
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), folder).string();
      if (relative == "args" || relative.rfind("expected", 0) == 0) continue;
      if (relative == "stdin") {
        c.stdin_text = read_file(entry.path());
      } else if (relative == "env") {
        for (const std::string& line : split_lines(read_file(entry.path())))
          if (!line.empty()) c.env.push_back(line);
      } else {
        c.files[relative] = read_file(entry.path());
      }
    }
    cases.push_back(c);
  }
}

// Case folders of other programs under root (test drivers of the input language) whose
// arguments name a .in file: the program runs on that file with the folder's other files.
void borrow_cases(const fs::path& root, const std::string& program, std::vector<Case>& cases) {
  std::vector<Case> all;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename() == "args" &&
        entry.path().parent_path().parent_path().filename() == "cases") {
      const std::vector<std::string> args = split_lines(read_file(entry.path()));
      if (args.empty() || args[0] == program) continue;
      find_cases(entry.path().parent_path().parent_path(), args[0], all);
    }
  std::set<std::string> seen;
  for (Case& c : all) {
    if (!seen.insert(c.origin).second) continue;
    for (const std::string& arg : c.args)
      if (arg.size() > 3 && arg.compare(arg.size() - 3, 3, ".in") == 0 && c.files.count(arg)) {
        c.args = {arg};
        cases.push_back(c);
        break;
      }
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.origin < b.origin; });
}

void find_plain_inputs(const fs::path& root, std::vector<Case>& cases) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    Case c;
    c.origin = file.string();
    c.files[file.filename().string()] = read_file(file);
    c.args.push_back(file.filename().string());
    cases.push_back(c);
  }
}

// ---- Mutations

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text as alternating runs: a token, then the blanks after it.
struct Tokens {
  std::vector<std::string> words, gaps;  // gaps[i] follows words[i]; lead comes first
  std::string lead;
  explicit Tokens(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) lead += text[i++];
    while (i < text.size()) {
      std::string word, gap;
      while (i < text.size() && !is_space(text[i])) word += text[i++];
      while (i < text.size() && is_space(text[i])) gap += text[i++];
      words.push_back(word);
      gaps.push_back(gap);
    }
  }
  std::string text() const {
    std::string out = lead;
    for (size_t k = 0; k < words.size(); k++) out += words[k] + gaps[k];
    return out;
  }
};

bool looks_numeric(const std::string& word) {
  return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) ||
                           ((word[0] == '-' || word[0] == '.') && word.size() > 1 &&
                            std::isdigit(static_cast<unsigned char>(word[1]))));
}

const std::vector<std::string>& interesting_numbers() {
  static const std::vector<std::string> values{
      "0",     "-1",         "1",          "-0",         "1e308",     "-1e308",    "1e-300",
      "1e400", "inf",        "nan",        "-inf",       "2147483647", "2147483648",
      "-2147483649",         "4294967296", "1e9",        "64",        "128",       "100",
      "9999999999",          "0.5",        "1.5",        "-0.1",      "1e-9",      "00",
      "0x10",  "1e6",        "65536",      "3",          "2",         "45",        "1e18"};
  return values;
}

const std::vector<std::string>& special_tokens() {
  static const std::vector<std::string> tokens{
      "{", "}", "\\", "$", "$x", "$1", "(", ")", "[", "]", "|", "'", "\"", "`", ",", ":",
      ";", "#", "-", "--", "*", "^", "{}", "[]", "()", "''", "[:3]", "|:1|", "a,,b", "$(",
      "include", "par", "spinsys", "pulseq", "proc", "finalise", "-noexecute", "\\\\"};
  return tokens;
}

class Mutator {
 public:
  Mutator(Random& random, const std::vector<std::string>& dictionary,
          const std::vector<std::string>& lines)
      : random_(random), dictionary_(dictionary), lines_(lines) {}

  std::string mutate(std::string text) {
    const size_t count = 1 + random_.below(4);
    for (size_t k = 0; k < count; k++) text = once(text);
    return text;
  }

 private:
  const std::string& pick(const std::vector<std::string>& from) {
    return from[random_.below(from.size())];
  }
  std::string any_token() {
    const unsigned which = static_cast<unsigned>(random_.below(3));
    if (which == 0 || dictionary_.empty()) return pick(interesting_numbers());
    if (which == 1) return pick(special_tokens());
    return pick(dictionary_);
  }

  std::string once(const std::string& text) {
    switch (random_.below(12)) {
      case 0:
      case 1:
      case 2:
        return replace_token(text);
      case 3:
        return insert_token(text);
      case 4:
        return delete_token(text);
      case 5:
        return repeat_token(text);
      case 6:
        return line_edit(text);
      case 7:
        return splice_line(text);
      case 8:
        return text.substr(0, text.empty() ? 0 : random_.below(text.size() + 1));
      case 9:
        return byte_edit(text);
      case 10:
        return number_edit(text);
      default:
        return replace_token(text);
    }
  }

  std::string replace_token(const std::string& text) {
    Tokens t(text);
    if (t.words.empty()) return any_token() + "\n";
    const size_t k = random_.below(t.words.size());
    t.words[k] = looks_numeric(t.words[k]) && random_.chance(70) ? pick(interesting_numbers())
                                                                  : any_token();
    return t.text();
  }
  std::string number_edit(const std::string& text) {
    Tokens t(text);
    std::vector<size_t> numbers;
    for (size_t k = 0; k < t.words.size(); k++)
      if (looks_numeric(t.words[k])) numbers.push_back(k);
    if (numbers.empty()) return replace_token(text);
    t.words[numbers[random_.below(numbers.size())]] = pick(interesting_numbers());
    return t.text();
  }
  std::string insert_token(const std::string& text) {
    Tokens t(text);
    const size_t k = t.words.empty() ? 0 : random_.below(t.words.size() + 1);
    t.words.insert(t.words.begin() + static_cast<long>(k), any_token());
    t.gaps.insert(t.gaps.begin() + static_cast<long>(k), " ");
    return t.text();
  }
  std::string delete_token(const std::string& text) {
    Tokens t(text);
    if (t.words.empty()) return text;
    const size_t k = random_.below(t.words.size());
    t.words.erase(t.words.begin() + static_cast<long>(k));
    t.gaps.erase(t.gaps.begin() + static_cast<long>(k));
    return t.text();
  }
  // A token repeated many times: long lists, many spins, deep nesting.
  std::string repeat_token(const std::string& text) {
    Tokens t(text);
    if (t.words.empty()) return text;
    static const size_t counts[] = {2, 8, 13, 14, 64, 130, 1000};
    const size_t k = random_.below(t.words.size());
    const size_t n = counts[random_.below(sizeof counts / sizeof counts[0])];
    std::string repeated;
    for (size_t i = 0; i < n; i++) repeated += (i ? " " : "") + t.words[k];
    t.words[k] = repeated;
    return t.text();
  }
  std::string line_edit(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) return text;
    const size_t k = random_.below(lines.size());
    switch (random_.below(4)) {
      case 0:
        lines.erase(lines.begin() + static_cast<long>(k));
        break;
      case 1:
        lines.insert(lines.begin() + static_cast<long>(k), lines[k]);
        break;
      case 2:
        std::swap(lines[k], lines[random_.below(lines.size())]);
        break;
      default:
        lines[k] += " \\";  // a continuation
        break;
    }
    std::string out = join_lines(lines);
    if (random_.chance(20) && !out.empty()) out.pop_back();  // no final newline
    return out;
  }
  std::string splice_line(const std::string& text) {
    if (lines_.empty()) return text;
    std::vector<std::string> lines = split_lines(text);
    const size_t k = lines.empty() ? 0 : random_.below(lines.size() + 1);
    lines.insert(lines.begin() + static_cast<long>(k), pick(lines_));
    return join_lines(lines);
  }
  std::string byte_edit(std::string text) {
    static const char bytes[] = {'\0', '\r', '\n', '\t', '\\', '{', '}', '$', '"', '\'',
                                 '\x7f', '\xff', '\x80', ' ', '#', '-'};
    const size_t at = text.empty() ? 0 : random_.below(text.size() + 1);
    const char byte = random_.chance(50) ? bytes[random_.below(sizeof bytes)]
                                         : static_cast<char>(random_.below(256));
    switch (random_.below(3)) {
      case 0:
        text.insert(text.begin() + static_cast<long>(at), byte);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      default:
        if (at < text.size()) text[at] = byte;
        break;
    }
    return text;
  }

  Random& random_;
  const std::vector<std::string>& dictionary_;
  const std::vector<std::string>& lines_;
};

// Pulse programs beyond what the corpus holds: fragments fp and fq and lists of them (fL) are
// defined at the end of the par block, and the pulse program (the pulseq block, made after
// par when there is none) gets statements that run them: lists stepped along the rows,
// stored fragments, repeats, loops and times at the limits.
std::string fragment_definition(Random& random) {
  static const char* const times[] = {"10", "0", "1e-300", "1e300", "-5", "2.5", "nan", "1"};
  static const char* const rates[] = {"100000", "0", "1e9", "-1", "nan", "1e-300"};
  static const char* const phases[] = {"0", "90", "x", "-y", "1e308", "nan"};
  static const char* const lists[] = {"{fp,fq}:1", "{fp,fq}", "[fp,fq]", "{fp,fq}:2", "90+fp", "{}",
                                      "{fp}:1", "[fp]", "{fp,fq,fp}:1", "{fL,fp}:1", "{fp,nofragment}"};
  auto pick = [&](const auto& from) {
    return std::string(from[random.below(sizeof from / sizeof from[0])]);
  };
  std::string lines;
  for (const char* name : {"fp", "fq"}) {
    for (size_t k = random.below(3); k > 0; k--)
      switch (random.below(4)) {
        case 0: lines += "delay " + pick(times) + "\n"; break;
        case 1: lines += "pulseid " + pick(times) + " " + pick(rates) + " " + pick(phases) + "\n"; break;
        default: lines += "pulse " + pick(times) + " " + pick(rates) + " " + pick(phases) + "\n"; break;
      }
    lines += std::string("store ") + name + (random.chance(20) ? " " + pick(times) : "") + "\n";
  }
  return lines + "store fL " + pick(lists) + "\n";
}

std::string pulse_program_statement(Random& random) {
  static const char* const names[] = {"fp", "fq", "fL", "{fp,fq}", "{fp,fq}:1", "fp:2", "{}", "90+fp"};
  static const char* const counts[] = {"1", "2", "2.5", "0", "-1", "1e9", "1e-300", "4"};
  static const char* const times[] = {"10", "0", "1e-300", "1e300", "-5", "2.5", "nan"};
  auto pick = [&](const auto& from) {
    return std::string(from[random.below(sizeof from / sizeof from[0])]);
  };
  switch (random.below(14)) {
    case 0: return "prop " + pick(names);
    case 1: return "prop " + pick(names) + " " + pick(counts);
    case 2: return "propfor " + pick(times) + " " + pick(names);
    case 3: return "acqn " + pick(counts) + " 0 " + pick(names);
    case 4: return "do " + pick(counts);
    case 5: return "do " + pick(counts) + "\npropfor " + pick(times) + " " + pick(names) + "\nend do";
    case 6: return "end do";
    case 7: return "acq 0 " + pick(names);
    case 8: return "acqpoint 0";
    case 9: return "timeadjust " + pick(times);
    case 10: return "pulse180 " + pick(counts);
    case 11: return "rotor_angle " + pick(times);
    case 12: return "propfor " + pick(times);
    default: return "acq";
  }
}

// The text with fragment definitions at the end of its par block and statements at the
// start of its pulse program; the text as it was when it has no par block.
std::string add_to_pulse_program(Random& random, const std::string& text) {
  const size_t par = text.find("par {");
  if (par == std::string::npos) return text;
  const size_t par_end = text.find("\n}", par);
  if (par_end == std::string::npos) return text;
  std::string statements;
  for (size_t k = 1 + random.below(4); k > 0; k--) statements += pulse_program_statement(random) + "\n";
  std::string out = text;
  const size_t pulseq = out.find("pulseq {");
  const size_t body = pulseq == std::string::npos ? pulseq : out.find('\n', pulseq);
  if (body != std::string::npos && body > par_end) {
    out.insert(body + 1, statements);
  } else if (pulseq == std::string::npos) {
    const size_t after = par_end + 3;  // past "\n}"
    out.insert(std::min(after, out.size()), "\npulseq {\n" + statements + "}\n");
  }
  if (random.chance(80)) out.insert(par_end + 1, fragment_definition(random));
  // Fragments need RF channels: those of the nuclei when the system names none.
  const size_t nuclei = out.find("nuclei ");
  if (nuclei != std::string::npos && nuclei < par && out.find("channels") == std::string::npos &&
      random.chance(70)) {
    const size_t line_end = out.find('\n', nuclei);
    if (line_end != std::string::npos)
      out.insert(line_end + 1, "channels " + out.substr(nuclei + 7, line_end - nuclei - 7) + "\n");
  }
  return out;
}

// Mutations of binary data (MAT files, SpinSight data): fields of 1, 2, 4 or 8 bytes set to
// values that matter in headers and data (sizes, types, counts, non-finite numbers), bits
// flipped, truncation, and spans removed or repeated.
std::string binary_mutation(Random& random, std::string bytes) {
  static const uint64_t values[] = {0, 1, 2, 3, 8, 15, 16, 0x7f, 0x80, 0xff, 0x7fff, 0xffff,
                                    0x7fffffff, 0x80000000, 0xffffffff, 0x40000000, 0x10000,
                                    0xffffffffffffffffULL, 0x7ff0000000000000ULL,
                                    0x7ff8000000000000ULL, 0xfff0000000000000ULL,
                                    0x7fefffffffffffffULL, 0x7f800000, 0x7fc00000};
  const size_t count = 1 + random.below(3);
  for (size_t k = 0; k < count; k++) {
    const size_t at = bytes.empty() ? 0 : random.below(bytes.size());
    switch (random.below(8)) {
      case 0:
      case 1:
      case 2: {  // a field, at an offset of its alignment more often than not
        static const size_t widths[] = {1, 2, 4, 8};
        const size_t width = widths[random.below(4)];
        size_t start = random.chance(70) ? at / width * width : at;
        if (start + width > bytes.size()) break;
        uint64_t value = values[random.below(sizeof values / sizeof values[0])];
        const bool big_endian = random.chance(30);
        for (size_t b = 0; b < width; b++) {
          const size_t shift = 8 * (big_endian ? width - 1 - b : b);
          bytes[start + b] = static_cast<char>((value >> shift) & 0xff);
        }
        break;
      }
      case 3:
        if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << random.below(8)));
        break;
      case 4:
        bytes.resize(random.chance(50) ? at / 8 * 8 : at);
        break;
      case 5: {
        const size_t length = std::min(bytes.size() - at, 1 + random.below(64));
        bytes.erase(at, length);
        break;
      }
      case 6: {
        const size_t length = std::min(bytes.size() - at, 1 + random.below(64));
        const std::string span = bytes.substr(at, length);
        bytes.insert(at, span);
        break;
      }
      default:
        if (!bytes.empty()) bytes[at] = static_cast<char>(random.below(256));
        break;
    }
  }
  return bytes;
}

bool is_binary(const std::string& contents) { return contents.find('\0') != std::string::npos; }

// Files the mutator may change: text the program reads and binary data files (not files the
// case compares).
bool mutable_file(const std::string& name, const std::string& contents) {
  if (contents.size() > 65536) return false;
  return !is_binary(contents) || name.size() > 3;
}

// ---- Running

struct Outcome {
  int status = -1;  // exit status, or -1 after a signal
  int signal = 0;
  bool timed_out = false;
  double cpu_seconds = 0.0;
  long max_rss_kb = 0;
  bool processes_left = false;
  int segments_left = 0;
  std::string out, err;
  std::vector<std::string> nan_files;
  std::vector<std::string> files_made;     // files the run left that the case did not give
  std::vector<std::string> files_changed;  // files of the case the run rewrote
};

int segments_made_by(pid_t pid) {
  std::ifstream table("/proc/sysvipc/shm");
  if (!table) return 0;
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, perms, size, cpid;
    if (fields >> key >> id >> perms >> size >> cpid && cpid == pid) {
      count++;
      shmctl(static_cast<int>(id), IPC_RMID, nullptr);  // not left to the next run
    }
  }
  return count;
}

template <class T>
T read_as(const std::string& bytes, size_t at, bool swap) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, bytes.data() + at, sizeof(T));
  if (swap) std::reverse(raw, raw + sizeof(T));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

template <class T>
bool any_non_finite(const std::string& bytes, size_t at, size_t length, bool swap) {
  for (size_t k = at; k + sizeof(T) <= at + length && k + sizeof(T) <= bytes.size(); k += sizeof(T))
    if (!std::isfinite(read_as<T>(bytes, k, swap))) return true;
  return false;
}

// Version 5 MAT elements from at to end: doubles and singles, also inside arrays and structures.
bool mat5_non_finite(const std::string& bytes, size_t at, size_t end, bool swap, int depth) {
  while (at + 8 <= end) {
    const uint32_t first = read_as<uint32_t>(bytes, at, swap);
    uint32_t type = first, length = 0;
    size_t data = at + 8, next;
    if (first >> 16) {  // small element: type and length in one word, data in the next
      type = first & 0xffff;
      length = first >> 16;
      data = at + 4;
      next = at + 8;
    } else {
      length = read_as<uint32_t>(bytes, at + 4, swap);
      next = data + (static_cast<size_t>(length) + 7) / 8 * 8;
    }
    if (data + length > end) return false;  // not a well-formed file: not judged here
    if (type == 9 && any_non_finite<double>(bytes, data, length, swap)) return true;
    if (type == 7 && any_non_finite<float>(bytes, data, length, swap)) return true;
    if (type == 14 && depth < 16 && mat5_non_finite(bytes, data, data + length, swap, depth + 1))
      return true;
    at = next;
  }
  return false;
}

// Version 4 MAT matrices of doubles or singles (type codes 0 and 10, either byte order).
bool mat4_non_finite(const std::string& bytes) {
  size_t at = 0;
  while (at + 20 <= bytes.size()) {
    uint32_t type = read_as<uint32_t>(bytes, at, false);
    const bool swap = type > 9999;
    if (swap) type = read_as<uint32_t>(bytes, at, true);
    if (type > 9999) return false;
    const uint64_t rows = read_as<uint32_t>(bytes, at + 4, swap);
    const uint64_t cols = read_as<uint32_t>(bytes, at + 8, swap);
    const uint32_t imaginary = read_as<uint32_t>(bytes, at + 12, swap);
    const uint64_t name = read_as<uint32_t>(bytes, at + 16, swap);
    const unsigned precision = (type / 10) % 10;
    const uint64_t width = precision == 0 ? 8 : precision == 1 ? 4 : precision == 2 ? 4 :
                           precision == 3 ? 2 : 1;
    const uint64_t length = rows * cols * width * (imaginary ? 2 : 1);
    if (rows > bytes.size() || cols > bytes.size() || at + 20 + name + length > bytes.size())
      return false;
    const size_t data = at + 20 + static_cast<size_t>(name);
    if (precision == 0 && any_non_finite<double>(bytes, data, length, swap)) return true;
    if (precision == 1 && any_non_finite<float>(bytes, data, length, swap)) return true;
    at = data + static_cast<size_t>(length);
  }
  return false;
}

// A MAT file holding a value that is not a number.
bool mat_non_finite(const std::string& bytes) {
  if (bytes.size() >= 128 && bytes.compare(0, 6, "MATLAB") == 0) {
    const bool swap = bytes[126] == 'M' && bytes[127] == 'I';
    return mat5_non_finite(bytes, 128, bytes.size(), swap, 0);
  }
  return mat4_non_finite(bytes);
}

// An output holding a value that is not a number: a token "nan", "-nan", "inf" of a text file,
// a double or single of a MAT file.
bool holds_non_finite(const std::string& name, const std::string& contents) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mat") == 0)
    return mat_non_finite(contents);
  if (is_binary(contents)) return false;  // other binary files: not judged here
  Tokens t(contents);
  for (std::string word : t.words) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!word.empty() && (word.back() == ',' || word.back() == ';')) word.pop_back();
    if (word == "nan" || word == "-nan" || word == "inf" || word == "-inf" || word == "+inf")
      return true;
  }
  return false;
}

std::string options_with(const char* name, const std::string& added) {
  const char* given = std::getenv(name);
  return std::string(name) + "=" + (given && *given ? std::string(given) + ":" : "") + added;
}

Outcome run_case(const Options& options, const Case& c, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  for (const auto& [name, contents] : c.files) write_file(scratch / name, contents);
  write_file(scratch / ".stdin", c.stdin_text);
  std::vector<std::string> words{options.program};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** e = environ; *e; e++) {
    const std::string entry = *e;
    if (entry.rfind("QARVEL_", 0) == 0 || entry.rfind("ASAN_OPTIONS=", 0) == 0 ||
        entry.rfind("UBSAN_OPTIONS=", 0) == 0)
      continue;
    environment.push_back(entry);
  }
  // Under the sanitizers a huge allocation fails as bad_alloc; a report ends the run at once.
  environment.push_back(options_with(
      "ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=" +
                          std::to_string(options.memory_mb) + ":detect_leaks=0:exitcode=86"));
  environment.push_back(options_with("UBSAN_OPTIONS", "halt_on_error=1:exitcode=86"));
  for (const std::string& entry : c.env) environment.push_back(entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child == 0) {
    setpgid(0, 0);  // the program and its workers: one group to end
    const int in = open((scratch / ".stdin").c_str(), O_RDONLY);
    const int out = open((scratch / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((scratch / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(scratch.c_str()) != 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    const rlim_t cpu = static_cast<rlim_t>(options.timeout) + 2;
    const rlimit cpu_limit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpu_limit);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlim_t file_size = rlim_t(256) << 20;  // a run that writes more has gone wrong
    const rlimit file_limit{file_size, file_size};
    setrlimit(RLIMIT_FSIZE, &file_limit);
    if (!options.sanitized) {  // the sanitizers reserve far more address space than they use
      const rlim_t bytes = static_cast<rlim_t>(options.memory_mb) << 20;
      const rlimit memory{bytes, bytes};
      setrlimit(RLIMIT_AS, &memory);
    }
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  setpgid(child, child);
  Outcome outcome;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > options.timeout && !outcome.timed_out) {
      outcome.timed_out = true;
      kill(-child, SIGKILL);
    }
    usleep(500);
  }
  // Workers still running a second after the program ended are faults; orphans come here
  // and are collected, and whatever is left is ended.
  for (int tries = 0;; tries++) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (kill(-child, 0) != 0 || tries == 3000) break;
    if (tries == 1000) {
      outcome.processes_left = !outcome.timed_out;
      kill(-child, SIGKILL);
    }
    usleep(1000);
  }
  outcome.segments_left = segments_made_by(child);
  if (WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  outcome.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  outcome.max_rss_kb = usage.ru_maxrss;
  outcome.out = read_file(scratch / ".stdout");
  outcome.err = read_file(scratch / ".stderr");
  for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), scratch).string();
    if (relative == ".stdin" || relative == ".stdout" || relative == ".stderr") continue;
    const auto given = c.files.find(relative);
    if (given != c.files.end()) {
      if (read_file(entry.path()) != given->second) outcome.files_changed.push_back(relative);
      continue;
    }
    outcome.files_made.push_back(relative);
    if (relative[0] == '.') continue;
    if (entry.file_size() < (64u << 20) && holds_non_finite(relative, read_file(entry.path())))
      outcome.nan_files.push_back(relative);
  }
  return outcome;
}

// A message of the library rather than of the program: the kind of a library error
// followed by the function that raised it ("Failed: write_open: ...", "Invalid parameter:
// check_sync: ..."), or a kind that never speaks in the user's terms. "" when there is none.
std::string library_text(const std::string& all) {
  const std::string& err = all;
  for (const char* kind : {"Undefined: ", "Mismatch: ", "Internal error"}) {
    const size_t at = err.find(kind);
    if (at != std::string::npos) return err.substr(at, err.find('\n', at) - at);
  }
  for (const char* kind : {"Failed: ", "Invalid parameter: "}) {
    for (size_t at = err.find(kind); at != std::string::npos; at = err.find(kind, at + 1)) {
      size_t k = at + std::strlen(kind), start = k;
      while (k < err.size() && (std::isalnum(static_cast<unsigned char>(err[k])) ||
                                std::strchr("_:<>", err[k]) != nullptr) &&
             err.compare(k, 2, ": ") != 0)
        k++;
      if (k > start && err.compare(k, 2, ": ") == 0)
        return err.substr(at, err.find('\n', at) - at);
    }
  }
  return "";
}

// Whether the message gives a position the user can act on: a line number, a file (a name of
// the case, a quoted name or one with an extension, such as out.fid), an argument of the run
// or a word of it (bogus of -enable:bogus), a variable of the environment, or the command
// line's syntax.
bool names_position(const Case& c, const std::string& err) {
  for (size_t at = err.find("line "); at != std::string::npos; at = err.find("line ", at + 1))
    if (at + 5 < err.size() && std::isdigit(static_cast<unsigned char>(err[at + 5]))) return true;
  if (err.find("Syntax: ") != std::string::npos || err.find('\'') != std::string::npos)
    return true;
  for (const auto& [name, contents] : c.files)
    if (err.find(name) != std::string::npos) return true;
  for (const std::string& mutated : c.args) {
    // The program gets an argument up to its first NUL byte.
    const std::string given = mutated.substr(0, mutated.find('\0'));
    std::string arg = given;
    while (arg.size() > 1 && (is_space(arg.back()) || arg.back() == '\\')) arg.pop_back();
    if (!given.empty() && err.find(given) != std::string::npos) return true;
    if (!arg.empty() && err.find(arg) != std::string::npos) return true;
    std::string word;
    for (const char ch : arg + ":") {
      if (ch != ':' && ch != '=' && ch != '-') {
        word += ch;
        continue;
      }
      if (word.size() > 1 && err.find(word) != std::string::npos) return true;
      word.clear();
    }
  }
  for (const std::string& entry : c.env)
    if (err.find(entry.substr(0, entry.find('='))) != std::string::npos) return true;
  // a file name with an extension: letters, a dot, a letter
  for (size_t at = err.find('.'); at != std::string::npos; at = err.find('.', at + 1))
    if (at > 0 && at + 1 < err.size() && std::isalpha(static_cast<unsigned char>(err[at - 1])) &&
        std::isalpha(static_cast<unsigned char>(err[at + 1])))
      return true;
  return false;
}

// What was wrong with the run, or "" when nothing was.
std::string fault_of(const Options& options, const Case& c, const Outcome& o) {
  if (o.timed_out) return "hang (no end within the time limit)";
  if (o.signal == SIGXCPU) return "hang (CPU time limit)";
  if (o.signal == SIGXFSZ) return "huge output (file size limit)";
  if (o.signal) return "crash (signal " + std::to_string(o.signal) + ")";
  if (o.status == 86 || o.err.find("Sanitizer") != std::string::npos ||
      o.err.find("runtime error:") != std::string::npos)
    return "sanitizer report";
  if (o.err.find("bad_alloc") != std::string::npos ||
      o.err.find("allocation-size-too-big") != std::string::npos ||
      o.err.find("out of memory") != std::string::npos ||
      static_cast<size_t>(o.max_rss_kb) > options.memory_mb * 1024)
    return "huge allocation";
  const std::string library = library_text(o.err);
  if (!library.empty()) return "library text on standard error: " + library;
  if (!o.nan_files.empty()) return "value that is not a number written to " + o.nan_files[0];
  const bool failed = o.signal || (o.status >= 1 && o.status <= 4);
  if (failed && !o.files_made.empty()) return "file left by a failed run: " + o.files_made[0];
  if (failed && !o.files_changed.empty())
    return "file changed by a failed run: " + o.files_changed[0];
  if ((o.status == 3 || o.status == 4) && !names_position(c, o.err))
    return "error without a position (no line, no file)";
  if (o.processes_left) return "process left running";
  if (o.segments_left) return "shared-memory segment left";
  if (o.status == 125 || o.status == 126) return "program could not be started";
  return "";
}

void show_case(std::ostream& out, const Case& c) {
  out << "  from " << c.origin << "\n  args:";
  for (const std::string& arg : c.args) out << " [" << arg << "]";
  out << '\n';
  for (const std::string& entry : c.env) out << "  env: " << entry << '\n';
  for (const auto& [name, contents] : c.files) {
    if (contents.size() > 4000 || contents.find('\0') != std::string::npos) {
      out << "  file " << name << ": " << contents.size() << " bytes\n";
      continue;
    }
    out << "  file " << name << ":\n";
    for (const std::string& line : split_lines(contents)) out << "    |" << line << '\n';
  }
}

void save_case(const fs::path& folder, const Case& c, const std::string& program) {
  fs::create_directories(folder);
  std::string args = fs::path(program).filename().string() + "\n";
  for (const std::string& arg : c.args) args += arg + "\n";
  write_file(folder / "args", args);
  for (const auto& [name, contents] : c.files) write_file(folder / name, contents);
  if (!c.stdin_text.empty()) write_file(folder / "stdin", c.stdin_text);
  if (!c.env.empty()) write_file(folder / "env", join_lines(c.env));
}

int usage() {
  std::cerr << "Syntax: mutation_fuzz_driver --program <path> [--corpus <folder>]... [--plain "
               "<folder>]... [--borrow <folder>]... [--inputs <n>] [--seed <n>] [--timeout <s>] [--memory <MB>] "
               "[--sanitized] [--keep-going] [--findings <folder>] [--tally <status>] "
               "[--confirm-hangs <s>]\n";
  return 2;
}

int main(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; i++) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + flag);
      return argv[++i];
    };
    try {
      if (flag == "--program") options.program = value();
      else if (flag == "--corpus") options.corpus.push_back(value());
      else if (flag == "--plain") options.plain.push_back(value());
      else if (flag == "--borrow") options.borrow.push_back(value());
      else if (flag == "--inputs") options.inputs = std::stoul(value());
      else if (flag == "--seed") options.seed = std::stoull(value());
      else if (flag == "--timeout") options.timeout = std::stod(value());
      else if (flag == "--confirm-hangs") options.confirm = std::stod(value());
      else if (flag == "--memory") options.memory_mb = std::stoul(value());
      else if (flag == "--findings") options.findings = value();
      else if (flag == "--sanitized") options.sanitized = true;
      else if (flag == "--keep-going") options.keep_going = true;
      else if (flag == "--tally") options.tally = std::stoi(value());
      else return usage();
    } catch (const std::exception& exc) {
      std::cerr << exc.what() << '\n';
      return usage();
    }
  }
  if (options.program.empty()) return usage();
  options.program = fs::absolute(options.program).string();
  const std::string name = fs::path(options.program).filename().string();

  std::vector<Case> corpus;
  for (const std::string& folder : options.corpus) find_cases(folder, name, corpus);
  for (const std::string& folder : options.plain) find_plain_inputs(folder, corpus);
  for (const std::string& folder : options.borrow) borrow_cases(folder, name, corpus);
  if (corpus.empty()) {
    std::cerr << "no corpus: no case folder runs " << name << '\n';
    return 2;
  }
  // The corpus's own tokens and lines are what mutations put in.
  std::set<std::string> words;
  std::vector<std::string> lines;
  for (const Case& c : corpus) {
    std::map<std::string, std::string> texts = c.files;
    if (!c.stdin_text.empty()) texts["stdin"] = c.stdin_text;  // the answers' words too
    for (const auto& [file, contents] : texts) {
      if (!mutable_file(file, contents) || is_binary(contents) || contents.size() > 16384)
        continue;
      for (const std::string& word : Tokens(contents).words)
        if (word.size() < 40) words.insert(word);
      for (const std::string& line : split_lines(contents))
        if (line.size() < 200) lines.push_back(line);
    }
  }
  const std::vector<std::string> dictionary(words.begin(), words.end());

  // Orphaned workers of a run come here, to be counted and ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path scratch =
      fs::temp_directory_path() / ("mutation_fuzz." + std::to_string(getpid()));
  Random random(options.seed);
  Mutator mutator(random, dictionary, lines);
  std::map<int, size_t> statuses;
  std::map<std::string, size_t> messages;  // of the tallied status
  double slowest = 0.0;
  size_t slowest_input = 0;
  size_t faults = 0;
  std::vector<std::string> slow_runs;  // past the limit, ended within the confirmation's
  double cpu = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t n = 0; n < options.inputs; n++) {
    Case c = corpus[random.below(corpus.size())];
    std::vector<std::string> names;
    for (const auto& [file, contents] : c.files)
      if (mutable_file(file, contents)) names.push_back(file);
    if (!c.stdin_text.empty() && random.chance(30)) {
      // the answers on standard input (interactive optimisation, prompts)
      c.stdin_text = mutator.mutate(c.stdin_text);
    } else if (!c.args.empty() && (names.empty() || random.chance(15))) {
      // an argument: an answer, a flag or a file name
      const size_t k = random.below(c.args.size());
      c.args[k] = mutator.mutate(c.args[k]);
      while (!c.args[k].empty() && c.args[k].back() == '\n') c.args[k].pop_back();
      // The kernel refuses a longer argument (E2BIG): no run at all, nothing to judge.
      if (c.args[k].size() > 65536) c.args[k].resize(65536);
    } else if (!names.empty()) {
      std::string& contents = c.files[names[random.below(names.size())]];
      if (is_binary(contents)) {
        contents = binary_mutation(random, contents);
      } else if (name == "Qarvel" && contents.find("par {") != std::string::npos &&
                 random.chance(25)) {
        contents = add_to_pulse_program(random, contents);
      } else {
        contents = mutator.mutate(contents);
      }
    }
    if (name == "Qarvel" && random.chance(10)) c.env.push_back("QARVEL_NUM_CORES=2");
    const auto run_start = std::chrono::steady_clock::now();
    Outcome outcome = run_case(options, c, scratch);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
    if (options.confirm > options.timeout && (outcome.timed_out || outcome.signal == SIGXCPU)) {
      Options longer = options;
      longer.timeout = options.confirm;
      const auto again = std::chrono::steady_clock::now();
      outcome = run_case(longer, c, scratch);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
      if (!outcome.timed_out && outcome.signal != SIGXCPU) {
        std::ostringstream line;
        line << "input " << n << " from " << c.origin << ": " << seconds << " s, "
             << (outcome.signal ? "signal " + std::to_string(outcome.signal)
                                : "status " + std::to_string(outcome.status));
        slow_runs.push_back(line.str());
      }
    }
    if (seconds > slowest) {
      slowest = seconds;
      slowest_input = n;
    }
    cpu += outcome.cpu_seconds;
    statuses[outcome.signal ? -outcome.signal : outcome.status]++;
    if (outcome.status == options.tally && !outcome.signal) {
      // the last line of the message, less the position and the numbers in it
      std::vector<std::string> err = split_lines(outcome.err);
      while (!err.empty() && err.back().empty()) err.pop_back();
      std::string message = err.empty() ? "(nothing)" : err.back();
      const size_t colon = message.find(": ");
      if (message.rfind("At ", 0) == 0 && colon != std::string::npos) message.erase(0, colon + 2);
      for (char& ch : message)
        if (std::isdigit(static_cast<unsigned char>(ch))) ch = '#';
      messages[message.substr(0, 160)]++;
    }
    const std::string fault = fault_of(options, c, outcome);
    if (fault.empty()) continue;
    faults++;
    std::cout << "FAULT in input " << n << " (seed " << options.seed << "): " << fault << '\n';
    show_case(std::cout, c);
    std::cout << "  status " << outcome.status << ", signal " << outcome.signal << ", standard error:\n";
    for (const std::string& line : split_lines(outcome.err.substr(0, 2000)))
      std::cout << "    |" << line << '\n';
    if (!options.findings.empty())
      save_case(fs::path(options.findings) / (name + "_" + std::to_string(options.seed) + "_" +
                                              std::to_string(n)),
                c, options.program);
    if (!options.keep_going) {
      options.inputs = n + 1;
      break;
    }
  }
  fs::remove_all(scratch);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << name << ": " << options.inputs << " inputs from " << corpus.size()
            << " corpus entries (seed " << options.seed << "), " << cpu << " s CPU, " << wall
            << " s wall; exit statuses:";
  for (const auto& [status, count] : statuses)
    std::cout << ' ' << (status < 0 ? "signal " + std::to_string(-status) : std::to_string(status))
              << "x" << count;
  std::cout << "; slowest: input " << slowest_input << " (" << slowest << " s); faults: " << faults
            << '\n';
  if (options.confirm > options.timeout) {
    std::cout << "runs past the time limit that ended within " << options.confirm
              << " s: " << slow_runs.size() << '\n';
    for (const std::string& line : slow_runs) std::cout << "  " << line << '\n';
  }
  if (options.tally >= 0) {
    std::vector<std::pair<size_t, std::string>> sorted;
    for (const auto& [message, count] : messages) sorted.emplace_back(count, message);
    std::sort(sorted.rbegin(), sorted.rend());
    std::cout << "messages of the runs with status " << options.tally << ":\n";
    for (const auto& [count, message] : sorted) std::cout << "  " << count << "  " << message << '\n';
  }
  return faults ? 1 : 0;
}

}  // namespace mutation_fuzz

int main(int argc, char* argv[]) { return mutation_fuzz::main(argc, argv); }
