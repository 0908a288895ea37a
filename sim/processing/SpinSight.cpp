// sim/processing/SpinSight.cpp: the SpinSight directory reader.
#include "sim/processing/SpinSight.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/file_utils"
#include "sim/input/Parser.h"
#include "sim/input/StorageLimit.h"

namespace {

using korvex::complex;
using key_table = std::map<std::string, std::string>;

// Reads a SpinSight directory into a complex matrix and a set of processing parameters. The acq
// file is parsed first, because the spectrometer frequencies taken from it feed the reference
// offsets worked out from the proc file. The proc file then gives the word format, domains and
// sizes, and the data file is checked against those sizes before its words are read and converted.
// Small helpers look keys up in a string map and turn a bad value into a Failed exception through
// one formatter, which cuts messages to its 4096-byte buffer. The matrix is changed last, after
// the checks and the read have passed.
[[noreturn]] void failed(const char* format, const std::string& value) {
  char buffer[4096];
  std::snprintf(buffer, sizeof buffer, format, value.c_str());
  throw korvex::Failed(buffer);
}

struct file_closer {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// key=value lines: the key before the first '=', the value after it less leading blanks.
void read_keys(key_table& table, std::FILE* fp) {
  std::string line;
  char piece[4096];
  // Stores one complete line. A line without '=' is dropped, a repeated key keeps its last value,
  // and a value of blanks alone becomes empty, since npos makes erase remove the whole string.
  auto finish = [&]() {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string value = line.substr(eq + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      table[line.substr(0, eq)] = value;
    }
    line.clear();
  };
  // A line longer than the buffer arrives in several pieces, so it is finished only once its
  // newline has been seen.
  while (std::fgets(piece, sizeof piece, fp)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      // Lines ending in CR LF would otherwise leave a carriage return at the end of the value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      finish();
    }
  }
  // The last line may lack a newline and still counts.
  if (!line.empty()) finish();
}

// Null means the key is absent, which callers keep apart from an empty value. The pointer refers
// into the table and dies when the table is cleared.
const std::string* lookup(const key_table& table, const char* key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

long get_integer(const std::string& value) {
  const char* start = value.c_str();
  char* end = nullptr;
  // strtol reports overflow only through errno, so it has to be cleared beforehand.
  errno = 0;
  const long result = std::strtol(start, &end, 10);
  // The number must end at the end of the string or at white space: "12 " gives 12, while "12.5"
  // and an empty value are refused.
  if (end == start || errno == ERANGE || (*end && !std::isspace(static_cast<unsigned char>(*end))))
    failed("Failed to parse %s as integer", value);
  return result;
}

double get_real(const std::string& value) {
  const char* start = value.c_str();
  char* end = nullptr;
  const double result = std::strtod(start, &end);
  if (end == start) failed("Failed to parse %s as floating point number", value);
  return result;
}

// The fallback covers a missing key only; a key that is present must hold 0 or 1.
bool get_flag(const key_table& table, const char* key, bool fallback) {
  const std::string* value = lookup(table, key);
  if (!value) return fallback;
  const long flag = get_integer(*value);
  if (flag != 0 && flag != 1) failed("read_spinsight: %s in 'proc' file is neither 0 nor 1", key);
  return flag == 1;
}

double real_or(const key_table& table, const char* key, double fallback) {
  const std::string* value = lookup(table, key);
  return value ? get_real(*value) : fallback;
}

long integer_or(const key_table& table, const char* key, long fallback) {
  const std::string* value = lookup(table, key);
  return value ? get_integer(*value) : fallback;
}

// Returns 0 for a missing key, which is free to mean "no channel" because valid channels start at
// 1.
int channel(const key_table& table, const char* key) {
  const std::string* value = lookup(table, key);
  if (!value) return 0;
  const long ch = get_integer(*value);
  if (ch < 1 || ch > 4) failed("%s is not a valid channel (1-4)", *value);
  return static_cast<int>(ch);
}

// A null fallback makes the key mandatory. A fallback replaces a missing key, not a size below 1,
// which fails either way.
long positive_size(const key_table& table, const char* key, const long* fallback) {
  const std::string* value = lookup(table, key);
  if (!value) {
    if (fallback) return *fallback;
    failed("read_spinsight: %s missing from 'proc' file", key);
  }
  const long size = get_integer(*value);
  if (size < 1) failed("read_spinsight: %s in 'proc' file must be positive", key);
  return size;
}

}  // namespace

// Works from the distance in Hz between the spectrometer frequency and the reference position,
// then adds the reference value converted to Hz. With sfrq 100000000 and rmp 99.99 the distance is
// 10000 Hz; an rmv of 5 adds 500 Hz for units 1, 5000 Hz for units 2 and 5 Hz for units 5.
double process_ref(int units, double rmp, double rmv, double sfrq) {
  if (sfrq == 0.0) throw korvex::Failed("process_ref: spectrometer frequency undefined");
  const double base = sfrq - 1000000.0 * rmp;
  switch (units) {
    case 1:
      return base + rmv * sfrq * 0.000001;
    case 2:
      return base + 1000.0 * rmv;
    case 5:
      return base + rmv;
    default:
      throw korvex::Failed("read_spinsight: unhandled reference type");
  }
}

void read_spinsight(korvex::Matrix<complex>& matrix, data_set_parameters& parameters,
                    const char* directory) {
  const std::string dir(directory);
  if (dir.size() + 10 > 4096) throw korvex::Failed("read_spinsight: path name overflow");
  const std::string data_name = dir + "/data";
  file_ptr data(std::fopen(data_name.c_str(), "rb"));
  if (!data) failed("read_spinsight: failed to open %s file", data_name);
  const std::string acq_name = dir + "/acq";
  file_ptr acq(std::fopen(acq_name.c_str(), "r"));
  if (!acq) failed("read_spinsight: failed to open %s file", acq_name);

  key_table keys;
  read_keys(keys, acq.get());
  // Index 0 is unused so that the channel numbers 1 to 4 index the array directly.
  double sf[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 1; i <= 4; ++i) {
    const std::string key = "sf" + std::to_string(i);
    sf[i] = real_or(keys, key.c_str(), 0.0) * 1000000.0;
  }
  const int ch1 = channel(keys, "ch1");
  const int ch2 = channel(keys, "ch2");
  // Widths are scaled by 1000 to Hz, as the frequencies above are by 1000000. A missing key leaves
  // the caller's value alone.
  if (const std::string* sw = lookup(keys, "sw")) parameters.sw[0] = get_real(*sw) * 1000.0;
  if (const std::string* sw2 = lookup(keys, "sw2")) parameters.sw[1] = get_real(*sw2) * 1000.0;
  if (ch1) parameters.sfrq[0] = sf[ch1];
  if (ch2) parameters.sfrq[1] = sf[ch2];
  // Without a second channel the indirect dimension takes the direct frequency. This must come
  // before the reference loop, where process_ref refuses a frequency of 0.
  if (parameters.sfrq[1] == 0.0) parameters.sfrq[1] = parameters.sfrq[0];

  // The table is reused for the proc file; acq keys left in it could be mistaken for proc keys.
  keys.clear();
  {
    const std::string proc_name = dir + "/proc";
    file_ptr proc(korvex::file_open(proc_name.c_str(), "r"));
    read_keys(keys, proc.get());
  }
  const bool isfloat = get_flag(keys, "datatype", false);
  // A flag of 1 becomes type 1 (frequency) and 0 becomes type 2 (time). The lookup comes first so
  // that a missing key leaves the type as it was.
  if (lookup(keys, "domain1")) parameters.type[0] = get_flag(keys, "domain1", false) ? 1 : 2;
  if (lookup(keys, "domain2")) parameters.type[1] = get_flag(keys, "domain2", false) ? 1 : 2;
  const long one = 1;
  const long size1 = positive_size(keys, "current_size1", nullptr);
  // A data set without a second size is a single row.
  const long size2 = positive_size(keys, "current_size2", &one);
  const char* rmp_keys[2] = {"rmp1", "rmp2"};
  const char* rmv_keys[2] = {"rmv1", "rmv2"};
  const char* unit_keys[2] = {"rmvunits1", "rmvunits2"};
  for (int d = 0; d < 2; ++d) {
    const double rmp = real_or(keys, rmp_keys[d], 0.5);
    const double rmv = real_or(keys, rmv_keys[d], 0.0);
    const long units = integer_or(keys, unit_keys[d], 0);
    // Units of 0, also the default, mean no reference, so ref is left alone and no frequency is
    // needed.
    if (units) parameters.ref[d] = process_ref(static_cast<int>(units), rmp, rmv, parameters.sfrq[d]);
  }

  struct stat status;
  if (::fstat(fileno(data.get()), &status) != 0)
    failed("read_spinsight: failed to open %s file", data_name);
  const std::uint64_t length = static_cast<std::uint64_t>(status.st_size);
  // One complex point takes two 32-bit words, 8 bytes, so n below counts complex points.
  if (length % 8)
    throw korvex::Failed("read_spinsight: file length is not multiple of 8. Corrupt?");
  const std::uint64_t n = length / 8;
  // Both sizes are positive longs, so the product cannot wrap in 128 bits; compare in 64.
  const unsigned __int128 expected =
      static_cast<unsigned __int128>(size1) * static_cast<unsigned __int128>(size2);
  // For example, sizes 512 and 4 need 2048 points, a file of 16384 bytes.
  if (expected != n)
    throw korvex::Mismatch(
        "read_spinsight: file length does not match data set size parameters. Corrupt?",
        static_cast<std::size_t>(n),
        expected > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(expected));
  // Refused before anything is allocated.
  const std::string problem =
      data_set_size_problem(static_cast<double>(size2), static_cast<double>(size1));
  if (!problem.empty()) input_error("SpinSight data " + data_name + ": " + problem);
  // Holds n real words followed by n imaginary words, so point i is made from words i and i + n.
  std::vector<std::uint32_t> words(2 * n);
  if (std::fread(words.data(), 4, words.size(), data.get()) != words.size())
    throw korvex::Failed("read_spinsight: failed to read data file");
  // The file is big-endian, so the bytes are swapped on little-endian hosts, before the words are
  // interpreted below.
  if constexpr (std::endian::native == std::endian::little)
    for (std::uint32_t& w : words) w = __builtin_bswap32(w);
  matrix.create(size2, size1);
  complex* out = matrix.vector();
  for (std::uint64_t i = 0; i < n; ++i) {
    double re, im;
    if (isfloat) {
      // The word already holds the float's bit pattern, so it is reinterpreted; a conversion would
      // turn the pattern into a number.
      re = std::bit_cast<float>(words[i]);
      im = std::bit_cast<float>(words[i + n]);
    } else {
      // The cast to a signed type restores negative values: the word 0xFFFFFFFF becomes -1.
      re = static_cast<std::int32_t>(words[i]);
      im = static_cast<std::int32_t>(words[i + n]);
    }
    out[i] = complex(re, im);
  }
}
