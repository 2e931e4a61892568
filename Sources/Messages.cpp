#include "Messages.h"

#include "FileFormats.h"

// =====================================================================
// Messages
// =====================================================================

const char* const eng_error_msg[24] = {
    "",
    "OK.",
    "Wrong parameters",
    "Checksum error",
    "Header error",
    "File not found",
    "This is not a VARN BIOS",
    "Unable to recognize this BOARD",
    "VARN board not supported",
    "File size error",
    "Error reading file",
    "Error writing file",
    "NULL block Error",
    "Flash programming error",
    "Board/BIOS mismatch",
    "Programming will overwrite this flash area",
    "All Binary will overwrite all",
    "Programming aborted. Please, check reported errors.",
    "Error Reading BIOS Binary",
    "CMOS Checksum Error",
    "Flash ROM not Supported",
    "Custom data table leaves no room for the factory defaults",
    "Flash area protected by the firmware",
    "SPI controller locked by the firmware",
};

const char* const eng_action_msg[24] = {
    "",
    "Logo Programming",
    "Logo Erasing",
    "Bios Programming",
    "Bios Dumping",
    "Option ROM Programming",
    "Option ROM Erasing",
    "Option ROM Dumping",
    "Setup Options Programming",
    "Setup Options Erasing",
    "Setup Options Dumping",
    "NVS Programming",
    "NVS Erasing",
    "NVS Dumping",
    "Video Bios Programming",
    "Video Bios Dumping",
    "User String Programming",
    "User String Erasing",
    "User String Dumping",
    "Custom Data Programming",
    "Custom Data Erasing",
    "Custom Data Dumping",
    "Programming Factory Defaults",
    "Restoring Factory Defaults",
};

const char* const eng_description_msg[33] = {
    "",
    "Logo Programming",
    "Clear the logo flash area",
    "Skip logo programming",
    "Program option ROM",
    "Clear option ROM",
    "Skip option ROM area while programming",
    "Dump option ROM to file",
    "Program setup options",
    "Clear setup options in the EEPROM",
    "Skip setup options while programming",
    "Dump setup options to file",
    "Program only the BIOS",
    "Program all the flash with a new BIOS file",
    "Dump all BIOS to file",
    "No reboot. Wait for power off",
    "Program NVS data",
    "Clear NVS data area",
    "Skip NVS area while programming",
    "Dump NVS data to file",
    "Program custom video BIOS",
    "Skip custom video BIOS while programming",
    "Dump custom video BIOS to file",
    "Program User String from plain ASCII file",
    "Clear the User String",
    "Dump User String to file",
    "Program custom data table",
    "Clear the custom data table",
    "Skip custom data table while programming",
    "Dump custom data table to file",
    "Add Current Settings as Factory Defaults",
    "Restore real Factory Defaults",
    "Force SPI write",
};

const char* const eng_generic_msg[10] = {
    "",
    "Valid options are",
    "Checking",
    "<file name>",
    "DON'T RESET, SHUT DOWN OR POWER OFF THE SYSTEM WHILE PROGRAMMING",
    "System will restart in %d seconds",
    "Power off the system to restart",
    "Programming -",
    "Erasing     -",
    "Dumping     -",
};

const char* const* const eng_msg[4] = {eng_error_msg, eng_action_msg, eng_description_msg, eng_generic_msg};

const char* const board_id_string = BOARD_ID_TEXT;
const char* const stringa_bios = BIOS_MARKER_TEXT;

const char* const banner_title = "Pellwick Bios Flash Utility - v";
const char* const banner_version = "1.02";
const char* const banner_notice = "(C) Pellwick board tools. All rights reserved.";

const uint32_t BOARD_ID_ADDRESS = 0xF0000;

// A status outside the table prints as an empty text instead of reading past it.
const char* error_text(int status)
{
    if (status < 0 || status >= static_cast<int>(sizeof eng_error_msg / sizeof eng_error_msg[0]))
        return eng_msg[MSG_ERROR][0];
    return eng_msg[MSG_ERROR][status];
}


void print_quoted(FILE* out, const unsigned char* bytes, size_t length)
{
    fputc('"', out);
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\')
            fputc(bytes[i], out);
        else
            fprintf(out, "\\x%02X", static_cast<unsigned>(bytes[i]));
    }
    fputc('"', out);
}
