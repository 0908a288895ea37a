// sim/input/FilesRead.h: the files a run reads (its input file, included files, crystal and
// data files), so that no output of the run replaces one of them.
#ifndef QARVEL_INPUT_FILESREAD_H
#define QARVEL_INPUT_FILESREAD_H

#include <cstdio>

// Notes the open file (by device and inode, so that other names of it count too, and by the
// name it has now: once no longer there under that name, it counts no more, since its inode
// may then belong to a new file).
void note_file_read(std::FILE* file);
// Notes the file of that name, when there is one.
void note_file_read(const char* name);
// Whether the name is that of a noted file (following symbolic links).
bool is_file_read(const char* name);

#endif
