// Counts the mmap and munmap calls that the code linked into a test program
// makes on one file, the stand-in memory device: the program is linked with
// --wrap for mmap, mmap64 and munmap, so each call passes through here
// first. Mappings of other files (the virtual board's own) are not counted.
#ifndef PELLWICK_TESTS_MAPCOUNTER_H
#define PELLWICK_TESTS_MAPCOUNTER_H

#include <cstdint>
#include <string>

struct MapCounts {
    uint64_t maps = 0;     // mmap calls on the file, refused ones included
    uint64_t unmaps = 0;   // munmap calls of what they mapped
    uint64_t partialUnmaps = 0;   // of those, calls that gave back another length than was mapped

    MapCounts operator-(const MapCounts& earlier) const
    {
        MapCounts delta;
        delta.maps = maps - earlier.maps;
        delta.unmaps = unmaps - earlier.unmaps;
        delta.partialUnmaps = partialUnmaps - earlier.partialUnmaps;
        return delta;
    }
};

// From now on, counts the calls on this file (replacing any file before).
void countMappingsOf(const std::string& path);
MapCounts mapCounts();

#endif
