#include "RunState.h"

#include "RunSequence.h"

// =====================================================================
// Shared run state
// =====================================================================

unsigned char buffer[WORK_BUFFER_SIZE];
uint32_t bytesToHandle;
uint32_t bytesHandled;
bool verifying;
bool needRestart;

namespace {

uint8_t overall_percentage()
{
    if (bytesToHandle == 0)
        return 0;
    return static_cast<uint8_t>((bytesHandled * 100u) / bytesToHandle);
}

} // namespace

void show_progress(uint16_t label, const char* blockName, uint8_t blockPercentage)
{
    print_status(overall_percentage(), label, blockName, blockPercentage);
}

