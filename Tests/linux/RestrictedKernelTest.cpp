// What a restricted kernel does to the Linux back-end, on stand-in files: each
// refused or failed system call ends as a failure the core reports, never as
// a success or a guess.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StandIns.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

namespace {

// The back-end on the stand-ins behind the facade, the core's run state fresh.
class RestrictedKernel : public ::testing::Test {
protected:
    void bringUp()
    {
        backEnd.reset(new CSysLinux(mem.c_str(), port.c_str(), pci.c_str()));
        SystemAccess::m_sys = backEnd.get();
        option_factory();
        init_blocks();
        spi = nullptr;
        spiForgetController();
        lastBiosControl = -1;
        captureStderr([] { SystemAccess::instance(); });
    }

    void TearDown() override
    {
        SystemAccess::deallocateResources();
        if (backEnd)
            backEnd->CloseConsole();
        SystemAccess::m_sys = &sys;
        spi = nullptr;
        spiForgetController();
    }

    // Runs `body` in a child process and gives back its exit code, for
    // limits that must not reach the test program itself.
    static int inChild(const std::function<int()>& body)
    {
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0)
            _exit(body());
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    StandIns files;
    std::string mem = files.memPath();
    std::string port = files.portPath();
    std::string pci = files.pciRoot();
    std::unique_ptr<CSysLinux> backEnd;
};

// The memory device opens but refuses every mapping (as a FIFO does): the
// firmware cannot be read, and the run ends with the board mismatch.
TEST_F(RestrictedKernel, RefusedMappingEndsTheBoardCheck)
{
    mem = files.memPath() + ".fifo";
    ASSERT_EQ(0, mkfifo(mem.c_str(), 0600));
    bringUp();
    memset(buffer, 0, sizeof buffer);
    int status = 0;
    const std::string said = captureStderr([&] { status = prelimenary_check(); });
    EXPECT_EQ(STATUS_BOARD_MISMATCH, status);
    EXPECT_NE(said.find("refused to map physical page 0x000F0000"), std::string::npos) << said;
}

// The BIOS control register's file is gone, or cannot be read (a folder in
// its place, where even the listing's reads fail): write access is never
// lifted, and a clear of the NVS area ends with 13 before any SPI command
// but the reads of the sector it compares first (plain files stand in for
// the controller, so the last cycle started shows in its registers).
TEST_F(RestrictedKernel, UnreadableBiosControlFailsTheClearWithoutACommand)
{
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "missing");
        const std::string function = files.pciFunctionPath("00", "1f.0");
        ASSERT_EQ(0, remove(function.c_str()));
        if (folder) {
            ASSERT_EQ(0, mkdir(function.c_str(), 0755));
        }
        bringUp();
        ASSERT_TRUE(backEnd->IsHardwareAvailable(CSystem::HRDW_PCI));
        spi = &SupportedSpiDevices[0];

        int status = 0;
        capturedOutput([&] { status = clear(&nvs); });
        EXPECT_EQ(STATUS_PROGRAMMING_ERROR, status);
        const std::string after = files.peek(mem, 0xFED1F020, 0x60);
        const unsigned entry = (static_cast<uint8_t>(after[2]) >> 4) & 7;   // of the control word
        EXPECT_EQ(0x03, static_cast<uint8_t>(after[0x58 + entry]));
        TearDown();
        remove(function.c_str());
        files.addPciFunction("00", "1f.0", configSpace(0x8086, 0x8186, 0x00, 0x01, 0x06));
    }
}

// A port device that cannot seek (as a FIFO cannot) would move every byte
// through some other port: the CMOS settings are not taken as stored.
TEST_F(RestrictedKernel, PortSeekThatFailsFailsTheCmosSettings)
{
    port = files.portPath() + ".fifo";
    ASSERT_EQ(0, mkfifo(port.c_str(), 0600));
    bringUp();
    memset(buffer, 0x5A, CMOS_IMAGE_SIZE);
    EXPECT_FALSE(backEnd->WritePortByte(0x70, 0x90));
    EXPECT_FALSE(programCmosFromBuf());
    EXPECT_FALSE(loadCMOS());
}

// Writes past a file-size limit fail. Below 0x70 the index write fails and
// the data port is never reached; below 0x71 the data write fails. Either
// way the CMOS settings are not taken as stored. Nor are the live settings
// read (as for -f) when the index cannot be written: the data port would
// give the byte of some other index.
TEST_F(RestrictedKernel, FailedPortWritesFailTheCmosSettings)
{
    bringUp();
    memset(buffer, 0x5A, CMOS_IMAGE_SIZE);
    for (rlim_t limit : {rlim_t(0x70), rlim_t(0x71)}) {
        SCOPED_TRACE(limit);
        const bool indexWritable = limit > 0x70;
        const int result = inChild([this, limit, indexWritable] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit fileSize = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                return 2;
            const bool indexed = backEnd->WriteIndexedPortByte(0x70, 0x5A, 0x90);
            const bool stored = programCmosFromBuf();
            const bool loaded = loadCMOS();
            return indexed || stored || loaded != indexWritable ? 1 : 0;
        });
        EXPECT_EQ(0, result);
        EXPECT_EQ('\0', files.peek(port, 0x71, 1)[0]);
    }
}

// Without the right to restart, the kernel refuses and the back-end says so.
TEST_F(RestrictedKernel, RefusedRestartIsAFailure)
{
    bringUp();
    const int result = inChild([this] {
        const uid_t nobody = 65534;
        if (geteuid() == 0 && setuid(nobody) != 0)
            return 2;
        if (geteuid() == 0)
            return 2;   // never ask a privileged process to restart the machine
        return backEnd->shutdown(VARN_REBOOT) ? 1 : 0;
    });
    EXPECT_EQ(0, result);
}

} // namespace
