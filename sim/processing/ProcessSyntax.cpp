// sim/processing/ProcessSyntax.cpp: the syntax lines of the processing commands.
#include "sim/processing/ProcessSyntax.h"

#include <map>

namespace {

// Maps each processing command to a syntax line that can be shown when an argument is missing.
// Lookups and later entries go through one table, which is built with the built-in commands on the
// first call, so a caller that runs during static initialisation finds it filled. The lines are
// held as bare pointers, not copies, and a name without an entry gives null.
std::map<std::string, const char*>& syntax_table() {
  // The map is allocated and not deleted, so it still exists while static objects are being
  // destroyed at exit.
  static auto& table = *new std::map<std::string, const char*>{
      {"addlb",
       "addlb <linewidth> [<Gaussian fraction> [<indirect linewidth> <indirect Gaussian "
       "fraction>]]"},
      {"addnoise", "addnoise <level> [-reseed]"},
      {"addsignals", "addsignals <frequencies> <amplitudes> [<phases>]"},
      {"apply",
       "apply <function> [<argument number of the data set> <further arguments> ...] "
       "[-real|-imag|-complex|-complexpair]"},
      {"conjugate", "conjugate"},
      {"echo", "echo <text>"},
      {"extract", "extract <columns> [<rows>]"},
      {"fill", "fill <value> [<columns> [<rows>]] [-real|-imag|-complex|-complexpair]"},
      {"fit", "fit statistics"},
      {"ft", "ft [-inv|-fid|-spectrum] [-noscalefirst] [-noshift]"},
      {"ft2d",
       "ft2d [<first-order direct> <zero-order direct> <first-order indirect> <zero-order "
       "indirect>] [-inv] [-noscalefirst] [-noshift]"},
      {"log_file", "log_file [<name>] [-double] [-matlab|-ascii] [-append]"},
      {"magnitude", "magnitude"},
      {"newnp", "newnp <points> [<spectral width> [<offset>]] [-fold]"},
      {"normalise", "normalise [<value>] [-minmax|-integral|-abs|-area]"},
      {"normalize", "normalize [<value>] [-minmax|-integral|-abs|-area]"},
      {"offset", "offset <values> [-real|-imag|-complex|-complexpair]"},
      {"phase", "phase <first-order> <zero-order> (degrees)"},
      {"resample", "resample <points> [<spectral width> [<offset>]] [-fold]"},
      {"rev", "rev"},
      {"save",
       "save <name> [<variable> ...] [-simplot|-simpson|-matlab|-ascii] [-nodata] [-scale] [-sum] "
       "[-projection] [-parameters] [-source] [-nosfrq] [-positivesfrq] [-realonly]"},
      {"scale", "scale <factor>"},
      {"scalefirst", "scalefirst <factor> [<indirect factor>]"},
      {"set", "set -sw|-sw1|-ref|-ref1|-sfrq|-sfrq1 <value> [...]"},
      {"setdomain", "setdomain [<dimension>] [-switch|-time|-frequency] [-States|-noStates]"},
      {"shifthalf", "shifthalf"},
      {"system", "system <command line>"},
      {"transpose", "transpose"},
      {"zerofill", "zerofill [<points or factor> [<indirect points or factor>]]"},
  };
  return table;
}

}  // namespace

const char* processing_syntax(const std::string& command) {
  const auto& table = syntax_table();
  // find is used because operator[] would enter a null line for each unknown name. A caller that
  // joins the result to a string, as ProcessSystem_create does, must ask for a name that has an
  // entry.
  const auto place = table.find(command);
  return place == table.end() ? nullptr : place->second;
}

void set_processing_syntax(const std::string& command, const char* syntax) {
  // This keeps the pointer, so the text must live as long as the table; a string literal does.
  // Entering an existing name such as fit replaces its line.
  syntax_table()[command] = syntax;
}
