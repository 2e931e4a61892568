// The Win32 layer of the Windows back-end (Sources/WinApi.h) for tests: a
// small service manager, the program's resource, temporary files in a real
// folder, and a device whose requests run the driver's request handling on
// the virtual board. A service starts only from a file that holds the
// driver's image; the device opens only while its service runs, and only
// once at a time.
#ifndef PELLWICK_TEST_WINDOWSONBOARD_H
#define PELLWICK_TEST_WINDOWSONBOARD_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "BoardHardware.h"

struct SimService {
    std::string binaryPath;
    bool running = false;
};

// One kind of board access: what, which way, how wide, where (as SimAccess).
struct SimReach {
    SimAccess::Kind kind;
    bool write;
    uint32_t width;
    uint32_t address;
    bool operator<(const SimReach& other) const
    {
        return std::tie(kind, write, width, address) < std::tie(other.kind, other.write, other.width, other.address);
    }
};

struct SimRequest {
    uint32_t code;
    std::string record;   // the input buffer as sent
    bool done;
};

// Steps of the layer that a test can make fail.
enum SimWindowsStep {
    STEP_FIND_RESOURCE,
    STEP_TEMP_FILE,
    STEP_WRITE_FILE,
    STEP_SERVICE_MANAGER,
    STEP_CREATE_SERVICE,
    STEP_OPEN_SERVICE,
    STEP_START_SERVICE,
    STEP_OPEN_DEVICE
};

struct SimWindows {
    // ---- set-up ----
    VirtualBoard* board = nullptr;     // where the driver's requests go; null: every request fails
    std::string tempDir;               // the temporary folder
    std::string driverImage = std::string("MZ QuillonDrv image for the tests\0\1\2", 36);
    std::set<SimWindowsStep> failing;
    // Runs inside every device request, with the lock held by the caller.
    std::function<void()> duringRequest;
    bool keepRequests = true;          // false: count the requests without keeping their records
    bool collectReach = false;         // fill `reached` from the board's trace

    // ---- what the program did ----
    std::map<std::string, SimService> services;
    std::map<void*, std::string> openHandles;   // manager, service and device handles not yet closed
    bool deviceOpen = false;
    std::vector<SimRequest> requests;
    uint64_t deviceControls = 0;       // requests sent, kept or not
    uint64_t mappingsMade = 0;         // physical-memory mappings the driver made for them
    uint64_t deniedRequests = 0;       // refused with STATUS_ACCESS_DENIED
    std::set<SimReach> reached;        // each distinct board access the requests made
    BoardRequestContext driver{};      // the driver while its service runs; loaded afresh at each start
    std::vector<std::string> tempFilesMade;
    std::string title;
    int consoleHandlers = 0;
    std::vector<uint32_t> exitFlags;   // one entry per ExitWindowsEx

    void reset();
    bool fails(SimWindowsStep step) const { return failing.count(step) != 0; }
};

extern SimWindows simWindows;

#endif
