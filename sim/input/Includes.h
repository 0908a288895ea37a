// sim/input/Includes.h: include and includeonce, the search path (QARVEL_PATH) and the
// table of input directives that the reader runs itself.
//
//   include common.in 'literal' 2.5     $1 = literal, $2 = 2.5 inside common.in
//   includeonce defs.in                 at most once per name
#ifndef QARVEL_INPUT_INCLUDES_H
#define QARVEL_INPUT_INCLUDES_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct par_t;
// Enters include, includeonce, setenv and verbose (get_input_directives does on first use;
// the variable directives are entered by their own code).
void register_input_directives(std::map<std::string, par_t>& table);

// The handler of include (once = 0) and includeonce (once = 1).
void include_directive(int once);

// Appends the directories of a ':'-separated value (null: ".") to the path, skipping
// empty elements and elements that are not directories with warnings.
void add_to_path(std::vector<std::string>& path, const char* value);
// Builds the search path from QARVEL_PATH (parser_init calls it once).
void build_search_path();
const std::vector<std::string>& search_path();
// Opens name with the stdio mode: directly when it begins with '/', else in each directory
// of the path in turn. Directories are never opened. Null when nothing opens, errno then
// the reason (EISDIR for a directory; ENOENT when the name is found nowhere); a candidate
// of 4096 characters or more opens nothing.
FILE* pathopen(const char* name, const char* mode);
bool isdirectory(const char* name);

#endif
