// The flash utility core: run sequence, options, block map, engine, write
// primitives and the actions with the file formats they own.
#ifndef PELLWICK_TUNNELCREEK_H
#define PELLWICK_TUNNELCREEK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "FileFormats.h"
#include "Spi.h"

// The number of elements of a fixed-size array.
#define count_of(array) (sizeof(array) / sizeof((array)[0]))

// ---- Status codes (indices into eng_error_msg) ----
enum {
    STATUS_OK = 1,
    STATUS_WRONG_PARAMETERS = 2,
    STATUS_CHECKSUM_ERROR = 3,
    STATUS_HEADER_ERROR = 4,
    STATUS_FILE_NOT_FOUND = 5,
    STATUS_NOT_VARN_BIOS = 6,
    STATUS_FILE_SIZE_ERROR = 9,
    STATUS_READ_ERROR = 10,
    STATUS_WRITE_ERROR = 11,
    STATUS_NULL_BLOCK = 12,
    STATUS_PROGRAMMING_ERROR = 13,
    STATUS_BOARD_MISMATCH = 14,
    STATUS_BIOS_BINARY_READ_ERROR = 18,
    STATUS_CMOS_CHECKSUM_ERROR = 19,
    STATUS_FLASH_NOT_SUPPORTED = 20,
    STATUS_NO_ROOM_FOR_FACTORY_DEFAULTS = 21,
    STATUS_AREA_PROTECTED = 22,
    STATUS_CONTROLLER_LOCKED = 23
};

// ---- Messages ----
extern const char* const eng_error_msg[24];
extern const char* const eng_action_msg[24];
extern const char* const eng_description_msg[33];
extern const char* const eng_generic_msg[10];
extern const char* const* const eng_msg[4];

extern const char* const board_id_string;   // "VARN 7316"
extern const char* const stringa_bios;      // "RiCoNoScImEnTo"

// ---- Shared run state ----
enum { WORK_BUFFER_SIZE = 4096, SECTOR_SIZE = 4096, BLOCK_SIZE = 0x10000, SECTORS_PER_BLOCK = 16 };
extern unsigned char buffer[WORK_BUFFER_SIZE];
extern uint32_t bytesToHandle;
extern uint32_t bytesHandled;
extern bool verifying;
extern bool needRestart;

int TunnelCreekMain(int argn, char* argv[]);
void print_header();
int prelimenary_check();
int execute_user_request();
void print_status(uint8_t Totalpercentage, uint16_t genericMsgIndex, const char* blockName, uint8_t subprocessPercetage);
void print_progress(uint8_t percentage);
void print_error(int error_number);
void restartALL();
// Counts down on the screen, then restarts the board.
void restart_countdown();
void VarnSleep(uint16_t tick);

// ---- Options ----
// A file name may be as long as the platform's path limit.
enum { OPTION_PARAM_MAX = 4096 };

typedef struct s_option {
    char opt_str[4];
    bool need_param;
    char param[OPTION_PARAM_MAX + 1];
    char description[101];
    int do_action;
    int (*function)();
    unsigned char priority;
    char title[31];
    uint32_t (*getBytesToHandle)();
} option;

enum { OPTION_COUNT = 31 };

extern option userstr_programming, userstr_delete, userstr_dump;
extern option video_programming, video_skip, video_dump;
extern option fact_defaults_programming, fact_defaults_restore;
extern option custom_data_programming, custom_data_delete, custom_data_skip, custom_data_dump;
extern option custom_bios_programming, custom_bios_delete, custom_bios_skip, custom_bios_dump;
extern option nvs_programming, nvs_delete, nvs_dump, nvs_skip;
extern option setup_programming, setup_delete, setup_dump, setup_skip;
extern option logo_programming, logo_delete, logo_skip;
extern option bios_flash_all_binary, bios_dump;
extern option force_write, no_reboot;

extern option* handled_options[OPTION_COUNT + 1];

void build_option(option* opt_ptr, const char* opt_str, bool need_param, uint16_t description_index,
                  int (*func_ptr)(), unsigned char priority, uint16_t title_index, uint32_t (*sizeFun_ptr)());
void option_factory();
void print_help();
bool parse_option(int* i, char* argv[], int argv_size);
int option_parser(int N, char* argv[]);
void sort_opt_by_priority();
// True when an option the parser selected changes the flash: any action but the dumps.
bool selected_options_write();

// ---- Flash block map ----
typedef struct s_flash_block {
    uint32_t start;
    uint32_t end;   // exclusive; 0 is the top of the 4 GB space
    struct s_flash_block* next;
    char name[21];
} flash_block;

extern flash_block bootBlock, bootBlock32, microCodeUpdate, smmArea, videoOptionRom, bios, cmc, stp, acpi,
    pxeLanOptionRom, userOptionRom, eeprom, ahci, videoOptionRomNoEdid, nvs, customData, empty00, logo, allBios,
    userstr;

void init_flash_block(flash_block* ptr, uint32_t start, uint32_t end, const char* name);
void init_blocks();
void add_block(flash_block** list_ptr, flash_block* block_ptr);
uint32_t blockSize(const flash_block* flashBlock);

// ---- Engine ----
int program(flash_block* list, FILE* fp);
int dump(flash_block* block, FILE* fp);
int clear(flash_block* list);

// ---- Write primitives ----
extern SpiDevice* spi;
bool fillBuffer(uint32_t start_add, uint16_t num_bytes);
// The BIOS control register as last read in this run; -1 before the first read.
extern int lastBiosControl;
bool setWriteProtect(bool status);
// True when the flash copy already holds the work buffer's first num_bytes
// and no forced write was asked for: such a sector is not rewritten.
bool sector_left_alone(const unsigned char* current, uint16_t num_bytes);
bool erase4KBandWrite(uint32_t address, uint16_t num_bytes);
bool erase4Kblock(uint32_t address);
// The 64 KB block erase, for the actions that write from the user's file.
bool canEraseBlocks();
// One command for the aligned 64 KB block at `address`; false, with nothing
// erased, where the configuration cannot send it or the firmware protects
// part of the block. The sectors are then written with writeErasedSector.
bool erase64Kblock(uint32_t address);
// As erase4KBandWrite for a sector a block erase has just left erased: no
// erase of its own, unless it reads otherwise.
bool writeErasedSector(uint32_t address, uint16_t num_bytes);
// The sector at `address` does not hold the work buffer's 4 KB, or -fw was given.
bool sectorNeedsWrite(uint32_t address);
int enableSPIWrite();

// ---- BIOS image and whole-flash actions ----
int check_file(FILE* fp, int32_t min_size, int32_t max_size, int32_t checksumFrom, int32_t checksumTo,
               bool under_checksum);
int checksum_ok(FILE* fp, int32_t from, int32_t to);
int recognize_bios_binary(const char* s, uint16_t Max, uint32_t Where, FILE* fp);
int check_varn_bios(FILE* fp);
int bios_flash_all_action();
uint32_t flash_all_size();
int bios_dump_action();
uint32_t bios_dump_size();

// ---- CMOS setup image ----
// Both regions carry their sums (FileFormats.h).
bool cmos_image_valid(const unsigned char* image);
// The settings are stored only when all 48 bytes read back as written.
bool program_cmos(const unsigned char* image);
bool loadCMOS();
bool programCmosFromBuf();
bool checksumCMOS(uint16_t from, uint16_t num_bytes);
int check_setup_option(FILE* fp, uint32_t offset);

// ---- Area actions ----
// A 4-bit bitmap the firmware can show: its file and information headers.
bool bitmap_headers_valid(const unsigned char* headers);
// bitmap_headers_valid of the work buffer.
bool ImageHeaderError();
bool option_rom_header_valid(const unsigned char* header);
int check_custom_bios(FILE* fp, int32_t limit);
int logo_programming_action();
int logo_delete_action();
int setup_programming_action();
int setup_delete_action();
int setup_dump_action();
int nvs_programming_action();
int nvs_delete_action();
int nvs_dump_action();
int custom_bios_programming_action();
int custom_bios_delete_action();
int custom_bios_dump_action();
int video_programming_action();
int video_dump_action();
uint32_t logo_size();
uint32_t setup_size();
uint32_t nvs_a_size();
uint32_t custom_bios_size();
uint32_t video_size();

// ---- Custom data table and factory defaults ----
// The one set of rules for custom data, from a file of `size` bytes or the flash copy: a status.
int custom_data_status(const unsigned char* data, uint32_t size);
int check_custom_data(FILE* fp);
bool validCustomData();
void createCustomData();
unsigned char* searchCustomDataTable(unsigned char* data, CUSTOM_DATA_TABLE_ID id);
uint16_t getCustomDataLen();
void customDataDoChecksum(unsigned char* data);
uint16_t addReplaceFactoryDefaults();
uint16_t clearFactoryDefaults();
int custom_data_programming_action();
int custom_data_delete_action();
int custom_data_dump_action();
int fact_defaults_pr_action();
int fact_defaults_rest_action();
uint32_t custom_data_size();
uint32_t fact_defaults_size();

// ---- What each action that writes may change, whole-flash programming apart ----
typedef struct s_written_area {
    const option* action;
    const flash_block* area;
} written_area;
enum { WRITTEN_AREA_COUNT = 15 };
extern const written_area written_areas[WRITTEN_AREA_COUNT];

// ---- User string ----
// The text of a user string block: the field's bytes before its first zero, at most USER_STRING_TEXT_MAX.
uint32_t user_string_length(const unsigned char* block);
int userstr_programming_action();
int userstr_delete_action();
int userstr_dump_action();
uint32_t userstr_size();

#endif
