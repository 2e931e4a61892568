#include "SimBoard.h"

#include <stdexcept>

#include "FileUtil.h"

namespace {

std::string boardFile(const TempDir& dir, const char* name)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(dir.file(name), MAX_IMAGE_SIZE, bytes, error))
        throw std::runtime_error(error);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

SimFaults SimBoard::parseFaults(const std::vector<std::string>& faults)
{
    SimFaults parsed;
    std::string error;
    for (const std::string& fault : faults)
        if (!addSimFault(parsed, fault, error))
            throw std::runtime_error(error);
    return parsed;
}

SimBoard::SimBoard(const SimBoardSetup& setup)
{
    BoardSetup board;
    board.chip = findFlashChipModel(setup.chip.c_str());
    if (board.chip == nullptr)
        throw std::runtime_error("unknown chip " + setup.chip);
    if (!setup.image.empty())
        board.image.emplace(setup.image.begin(), setup.image.end());
    board.foreign = setup.foreign;
    board.cmos.assign(setup.cmos.begin(), setup.cmos.end());
    board.spiFirmware = setup.spiFirmware;
    board.biosWindow = setup.biosWindow;
    std::string error;
    if (!CSysSim::createBoard(dir(), board, error))
        throw std::runtime_error(error);
    bringUp(setup.faults);
}

SimBoard::~SimBoard()
{
    sys.CloseConsole();
    sys.setTrace(false);
}

void SimBoard::bringUp(const std::vector<std::string>& faults)
{
    sys.CloseConsole();
    sys.setBoard(dir());
    sys.setFaults(parseFaults(faults));
    if (!sys.InitializeConsole())
        throw std::runtime_error("the virtual board in " + dir() + " does not come up");
}

void SimBoard::powerCycle(const std::vector<std::string>& faults)
{
    bringUp(faults);
}

std::string SimBoard::flash() const
{
    return boardFile(m_dir, BOARD_FLASH_FILE);
}

std::string SimBoard::window() const
{
    std::string whole = flash();
    return whole.substr(whole.size() - BIOS_IMAGE_SIZE);
}

std::string SimBoard::cmos() const
{
    return boardFile(m_dir, BOARD_CMOS_FILE);
}

std::string SimBoard::firmware() const
{
    return boardFile(m_dir, BOARD_FIRMWARE_FILE);
}

uint64_t SimBoard::restartRequests() const
{
    return readRestartRequests(dir());
}
