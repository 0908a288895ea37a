// convert/input_files.h: opening the converter's input files, refusing what could be read
// for ever.
#ifndef CONVERT_INPUT_FILES_H
#define CONVERT_INPUT_FILES_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// The largest magres or PDB file read, in bytes, and the longest line, in characters.
constexpr std::size_t input_byte_limit = std::size_t(256) << 20;
constexpr std::size_t input_line_limit = 4096;

struct InputFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<FILE, InputFileCloser>;

// Opens a magres or PDB file for reading. A file that cannot be opened writes "Brastolm:
// failed to open <name>", one that is neither a regular file nor a pipe (a directory, a
// device such as /dev/zero) "Brastolm: <name> is not a regular file or a pipe", a regular
// file beyond input_byte_limit "Brastolm: <name> is larger than <limit> bytes" to standard
// error, and each throws ConverterExit(1). A pipe is bounded by its reader.
InputFile open_input(const std::string& name);

#endif
