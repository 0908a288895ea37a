// convert/pending_outputs.h: the output files of one conversion run, written under temporary
// names and put in place together once the whole run has succeeded.
#ifndef CONVERT_PENDING_OUTPUTS_H
#define CONVERT_PENDING_OUTPUTS_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// A run opens its outputs here; a run that ends early (an exception passing the owner, or a
// signal such as an interrupt at a prompt) leaves none of them behind, neither complete nor
// partial, and every file it would have replaced unchanged.
//
// A file to be written as "dir/out.in" is first written as "dir/.Brastolm.XXXXXX" and renamed
// to "dir/out.in" by commit(), with the mode an existing file had (else 0666 less the umask).
// A name that leads to an existing file that is not a regular one (a device, a pipe such as
// /dev/stdout) is written directly, as nothing could be renamed onto it.
class PendingOutputs {
 public:
  PendingOutputs() = default;
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  // Closes what is still open and removes every temporary file not yet renamed.
  ~PendingOutputs();

  // Files that no output may replace (the run's input files), compared by identity, so that
  // "./in.magres" or a link names "in.magres" too. A name that does not exist is ignored.
  void protect(const std::string& input_name);
  // True when name leads to one of the protected files.
  bool is_protected(const std::string& name) const;

  // Opens name for writing. A name that is a protected input writes "Output and input files
  // must be different" to standard error and throws ConverterExit(1); a file that cannot be
  // created writes "Cannot create the output file <name>: <system message>" and throws
  // ConverterExit(1).
  FILE* open(const std::string& name);

  // Closes a file that open() gave; a write error writes "Cannot write the output file
  // <name>: <system message>" and throws ConverterExit(1).
  void close(FILE* file);

  // Closes what is open and renames each temporary file to its name, in the order opened; a
  // failure writes "Cannot put in place the output file <name>: <system message>" and throws
  // ConverterExit(1).
  void commit();

 private:
  struct Pending {
    std::string name;       // the name asked for
    std::string temporary;  // empty: written directly
    FILE* file = nullptr;   // null once closed
    int slot = -1;          // of the temporary among those a signal removes
  };
  struct Identity {
    dev_t device;
    ino_t inode;
  };

  std::vector<Pending> pending_;
  std::vector<Identity> protected_;
};

#endif
