// Making a file outlive a power loss: the one step of the core's file
// handling that each operating system does its own way. The platform is
// chosen once, in DurableFile.cpp.
#ifndef PELLWICK_DURABLEFILE_H
#define PELLWICK_DURABLEFILE_H

#include <cstdio>

// Pushes what was written to `fp` through the C library and the system's
// caches onto the disk. False when any step fails.
bool makeFileDurable(FILE* fp);

// Makes the creation or removal of a file in `folder` ("" for the working
// folder) outlive a power loss, where the file system keeps that apart
// from the file's own data.
bool makeFolderDurable(const char* folder);

#endif
