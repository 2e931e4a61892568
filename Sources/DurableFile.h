// The steps of the core's file handling that each operating system does its
// own way: making a file outlive a power loss, and positions in files that
// may be larger than a long can count. The platform is chosen once, in
// DurableFile.cpp.
#ifndef PELLWICK_DURABLEFILE_H
#define PELLWICK_DURABLEFILE_H

#include <stdint.h>
#include <stdio.h>

// Pushes what was written to `fp` through the C library and the system's
// caches onto the disk. False when any step fails.
bool makeFileDurable(FILE* fp);

// Makes the creation or removal of a file in `folder` ("" for the working
// folder) outlive a power loss, where the file system keeps that apart
// from the file's own data.
bool makeFolderDurable(const char* folder);

// fseek and ftell with offsets as wide as the system's files; -1 on failure,
// as they do.
int seekFile(FILE* fp, int64_t offset, int origin);
int64_t tellFile(FILE* fp);

#endif
