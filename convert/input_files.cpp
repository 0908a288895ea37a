// Input files of the converter: only regular files and pipes, of bounded size.
#include "convert/input_files.h"

#include <sys/stat.h>

#include <iostream>

#include "convert/converter_exit.h"

// The stream is opened first and the checks run on its own descriptor, so the type and size tested
// belong to the very file returned; a throw closes it through the unique_ptr.
InputFile open_input(const std::string& name) {
  InputFile file(std::fopen(name.c_str(), "r"));
  if (!file) {
    std::cerr << "Brastolm: failed to open " << name << '\n';
    throw ConverterExit(1);
  }
  struct stat st;
  if (::fstat(::fileno(file.get()), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    std::cerr << "Brastolm: " << name << " is not a regular file or a pipe\n";
    throw ConverterExit(1);
  }
  // Pipes skip this test, since st_size does not tell how much they will deliver.
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > input_byte_limit) {
    std::cerr << "Brastolm: " << name << " is larger than " << input_byte_limit << " bytes\n";
    throw ConverterExit(1);
  }
  return file;
}
