#include "JobList.h"

#include <stdio.h>
#include <string.h>

#include "Options.h"

const char JOB_LIST[] = "PELLWICK.TXT";
const char JOB_SUMS[] = "PELLWICK.SUM";
const char NO_RESTART[] = "-nr";

JobList jobList;

namespace {

// Room for the most jobs at the longest line DOS takes, and blank lines.
const size_t LIST_MAX_BYTES = 16384;
char listText[LIST_MAX_BYTES + 1];

const int SUMS_MAX = 64;
struct SumLine {
    char hex[SHA256_HEX_SIZE + 1];
    char name[JOB_LINE_SIZE];
};
SumLine sums[SUMS_MAX];
int sumCount;

char lowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// File names as DOS compares them; on other systems a difference in case
// then makes a refusal, never a match.
bool sameName(const char* a, const char* b)
{
    for (; *a != '\0' && lowerCase(*a) == lowerCase(*b); ++a, ++b) {
    }
    return lowerCase(*a) == lowerCase(*b);
}

// Reads the whole file; false when it cannot be read or is larger than `size` - 1.
bool readSmallFile(const char* path, char* text, size_t size, size_t& length, bool& tooLarge)
{
    tooLarge = false;
    FILE* in = fopen(path, "rb");
    if (in == NULL)
        return false;
    length = fread(text, 1, size, in);
    const bool read = ferror(in) == 0;
    fclose(in);
    tooLarge = length == size;
    text[length < size ? length : size - 1] = '\0';
    return read && !tooLarge;
}

bool isBlank(const char* line)
{
    return line[strspn(line, " \t")] == '\0';
}

// Notepad's "Unicode" is UTF-16: a byte-order mark, or a NUL in every other byte.
bool isUtf16(const char* text, size_t length)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;
    return memchr(text, '\0', length) != NULL;
}

const char* skipUtf8Mark(const char* text)
{
    return strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
}

int notAscii(const char* line)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(line); *c != '\0'; ++c)
        if (*c >= 0x7F || (*c < ' ' && *c != '\t'))
            return *c;
    return 0;
}

// Checks one line as read and keeps it as a job; false with the problem.
bool takeLine(const JobHooks& hooks, char* line, int lineNumber, char* problem)
{
    char where[48];
    sprintf(where, "Line %d of %s", lineNumber, JOB_LIST);
    const size_t length = strlen(line);
    const int bad = notAscii(line);
    if (bad != 0) {
        sprintf(problem, "%s holds a character that is not plain ASCII (byte 0x%02X): write the list with a plain "
                         "text editor, names in ASCII letters and digits.", where, static_cast<unsigned>(bad));
        return false;
    }
    if (length >= JOB_LINE_SIZE) {
        sprintf(problem, "%s is longer than %d characters.", where, JOB_LINE_SIZE - 1);
        return false;
    }
    if (hooks.commandLineLimit > 0 && command_line_length(line) > hooks.commandLineLimit) {
        describe_too_long(problem, where, hooks.commandLineLimit);
        return false;
    }
    if (isBlank(line))
        return true;
    if (jobList.count == JOB_LIST_MAX_JOBS) {
        sprintf(problem, "%s holds more than %d jobs: split it into lists of %d at most.", JOB_LIST,
                JOB_LIST_MAX_JOBS, JOB_LIST_MAX_JOBS);
        return false;
    }
    Job& job = jobList.jobs[jobList.count++];
    strcpy(job.options, line);
    job.lineNumber = lineNumber;
    job.writes = job_writes(line);
    return true;
}

// Splits the list's text into lines at any line end and takes each.
bool takeLines(const JobHooks& hooks, char* text, char* problem)
{
    int lineNumber = 0;
    char* line = text;
    while (*line != '\0') {
        char* end = line + strcspn(line, "\r\n");
        char* next = end;
        if (*next == '\r' && next[1] == '\n')
            ++next;
        if (*next != '\0')
            ++next;
        *end = '\0';
        if (!takeLine(hooks, line, ++lineNumber, problem))
            return false;
        line = next;
    }
    return true;
}

} // namespace

bool job_path(const JobHooks& hooks, const char* name, char* path)
{
    if (strlen(hooks.folder) + strlen(name) >= JOB_PATH_SIZE)
        return false;
    strcpy(path, hooks.folder);
    strcat(path, name);
    return true;
}

bool job_file_exists(const JobHooks& hooks, const char* name)
{
    char path[JOB_PATH_SIZE];
    if (!job_path(hooks, name, path))
        return false;
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return false;
    fclose(file);
    return true;
}

int split_job_words(char* line, char* words[], int capacity)
{
    int count = 0;
    char* c = line;
    while (count < capacity) {
        c += strspn(c, " \t");
        if (*c == '\0')
            break;
        words[count++] = c;
        c += strcspn(c, " \t");
        if (*c != '\0')
            *c++ = '\0';
    }
    words[count] = NULL;
    return count;
}

int command_line_length(const char* options)
{
    int length = static_cast<int>(strlen(NO_RESTART)) + 1;
    for (const char* c = options + strspn(options, " \t"); *c != '\0';) {
        const size_t word = strcspn(c, " \t");
        length += static_cast<int>(word) + 1;
        c += word;
        c += strspn(c, " \t");
    }
    return length;
}

void describe_too_long(char* text, const char* what, int limit)
{
    sprintf(text, "%s is too long: with \" %s\" added, DOS would get more than %d characters of command line.",
            what, NO_RESTART, limit);
}

int job_file_uses(char* copy, JobFileUse uses[], int capacity)
{
    char* words[JOB_MAX_WORDS + 1];
    const int count = split_job_words(copy, words, JOB_MAX_WORDS);
    int used = 0;
    for (int i = 0; i < count && used < capacity; ++i) {
        const option* opt = find_option(words[i]);
        if (opt == NULL || !opt->need_param || i + 1 >= count)
            continue;
        uses[used].opt = opt;
        uses[used].name = words[++i];
        ++used;
    }
    return used;
}

bool job_list_load(const JobHooks& hooks, char* problem)
{
    jobList.count = 0;
    char path[JOB_PATH_SIZE];
    size_t length = 0;
    bool tooLarge = false;
    if (!job_path(hooks, JOB_LIST, path) || !readSmallFile(path, listText, sizeof listText, length, tooLarge)) {
        if (tooLarge)
            sprintf(problem, "%s is larger than %u bytes: split it into shorter lists.", JOB_LIST,
                    static_cast<unsigned>(LIST_MAX_BYTES));
        else
            sprintf(problem, "%s cannot be read.", JOB_LIST);
        return false;
    }
    Sha256 hash;
    sha256_start(hash);
    sha256_add(hash, listText, length);
    sha256_finish(hash, jobList.key);
    if (isUtf16(listText, length)) {
        sprintf(problem, "%s is saved as UTF-16 (\"Unicode\"): save it as plain text (ANSI or ASCII).", JOB_LIST);
        return false;
    }
    if (!takeLines(hooks, const_cast<char*>(skipUtf8Mark(listText)), problem))
        return false;
    if (jobList.count == 0) {
        sprintf(problem, "%s holds no job.", JOB_LIST);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------
// Checking the jobs
// ---------------------------------------------------------------------

namespace {

// The line of an earlier dump onto `name`: in the jobs before `job`, or in
// its own line before its `use`-th file; 0 when none.
int earlierDumpLine(int job, int use, const char* name)
{
    for (int k = 0; k <= job; ++k) {
        char copy[JOB_LINE_SIZE];
        strcpy(copy, jobList.jobs[k].options);
        JobFileUse uses[JOB_MAX_WORDS];
        const int count = job_file_uses(copy, uses, k == job ? use : JOB_MAX_WORDS);
        for (int u = 0; u < count; ++u)
            if (option_dumps(uses[u].opt) && sameName(uses[u].name, name))
                return jobList.jobs[k].lineNumber;
    }
    return 0;
}

// A case-insensitive match, for a suggestion.
const option* optionLike(const char* text)
{
    for (int k = 0; handled_options[k] != NULL; ++k)
        if (sameName(text, handled_options[k]->opt_str))
            return handled_options[k];
    return NULL;
}

bool checkWord(const char* where, const char* word, char* problem)
{
    if (find_option(word) != NULL)
        return true;
    const option* like = optionLike(word);
    if (word[0] != '-')
        sprintf(problem, "%s: \"%.40s\" is not an option: a file name goes right after the option that reads or "
                         "writes it, as in \"-ab NEW.BIN\".", where, word);
    else if (like != NULL)
        sprintf(problem, "%s: unknown option \"%.40s\": options are case-sensitive; write %s.", where, word,
                like->opt_str);
    else
        sprintf(problem, "%s: unknown option \"%.40s\": use the options the tool lists when run without any.", where,
                word);
    return false;
}

// Words and file names of one line, whether or not it runs in this start.
bool checkWords(const JobHooks& hooks, const Job& job, const char* where, char* problem)
{
    char copy[JOB_LINE_SIZE];
    strcpy(copy, job.options);
    char* words[JOB_MAX_WORDS + 1];
    const int count = split_job_words(copy, words, JOB_MAX_WORDS);
    bool dumps = false;
    for (int i = 0; i < count; ++i) {
        if (!checkWord(where, words[i], problem))
            return false;
        const option* opt = find_option(words[i]);
        dumps = dumps || option_dumps(opt);
        if (!opt->need_param)
            continue;
        if (i + 1 >= count || find_option(words[i + 1]) != NULL) {
            sprintf(problem, "%s: %s needs a file name after it, as in \"%s FILE.BIN\".", where, opt->opt_str,
                    opt->opt_str);
            return false;
        }
        const char* name = words[++i];
        const char* rule = hooks.nameProblem != NULL ? hooks.nameProblem(name) : NULL;
        if (rule != NULL) {
            sprintf(problem, "%s: \"%.40s\" %s.", where, name, rule);
            return false;
        }
    }
    if (dumps && job.writes) {
        sprintf(problem, "%s both dumps and changes the flash: put the dump on a line of its own before the jobs "
                         "that write, so that running the line again can never replace the backup.", where);
        return false;
    }
    return true;
}

// The files of a job that is to run: inputs there, dumps onto no file.
bool checkFiles(const JobHooks& hooks, int job, bool ownDumps, const char* where, char* problem)
{
    char copy[JOB_LINE_SIZE];
    strcpy(copy, jobList.jobs[job].options);
    JobFileUse uses[JOB_MAX_WORDS];
    const int count = job_file_uses(copy, uses, JOB_MAX_WORDS);
    for (int u = 0; u < count; ++u) {
        const char* name = uses[u].name;
        const char* opt = uses[u].opt->opt_str;
        if (!option_dumps(uses[u].opt)) {
            if (job_file_exists(hooks, name))
                continue;
            sprintf(problem, "%s: %s reads %.40s, which is not on %s: copy it there, or correct the name.", where,
                    opt, name, hooks.place);
            return false;
        }
        const int earlier = earlierDumpLine(job, u, name);
        if (earlier != 0) {
            sprintf(problem, "%s: %s would overwrite %.40s, which line %d dumps to: give each dump a name of its own.",
                    where, opt, name, earlier);
            return false;
        }
        if (!ownDumps && job_file_exists(hooks, name)) {
            sprintf(problem, "%s: %s would overwrite %.40s, which is already on %s: rename or remove it; the first "
                             "backup is the one that counts.", where, opt, name, hooks.place);
            return false;
        }
    }
    return true;
}

} // namespace

bool job_list_check(const JobHooks& hooks, int finished, bool resumed, char* problem)
{
    option_factory();
    for (int j = 0; j < jobList.count; ++j) {
        char where[48];
        sprintf(where, "Line %d of %s", jobList.jobs[j].lineNumber, JOB_LIST);
        if (!checkWords(hooks, jobList.jobs[j], where, problem))
            return false;
        const bool ownDumps = j == finished && resumed;
        if (j >= finished && !checkFiles(hooks, j, ownDumps, where, problem))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------
// Checksums
// ---------------------------------------------------------------------

namespace {

const size_t SUMS_MAX_BYTES = 24576;
char sumsText[SUMS_MAX_BYTES + 1];

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (lowerCase(c) >= 'a' && lowerCase(c) <= 'f');
}

// "HEX  NAME" or "HEX *NAME", as sha256sum writes in text and binary mode.
bool takeSumLine(char* line)
{
    if (isBlank(line))
        return true;
    for (int i = 0; i < SHA256_HEX_SIZE; ++i)
        if (!isHexDigit(line[i]))
            return false;
    if (line[SHA256_HEX_SIZE] != ' ' || (line[SHA256_HEX_SIZE + 1] != ' ' && line[SHA256_HEX_SIZE + 1] != '*'))
        return false;
    const char* name = line + SHA256_HEX_SIZE + 2;
    if (strncmp(name, "./", 2) == 0)
        name += 2;
    if (sumCount == SUMS_MAX || *name == '\0' || strlen(name) >= JOB_LINE_SIZE)
        return false;
    SumLine& sum = sums[sumCount++];
    for (int i = 0; i < SHA256_HEX_SIZE; ++i)
        sum.hex[i] = lowerCase(line[i]);
    sum.hex[SHA256_HEX_SIZE] = '\0';
    strcpy(sum.name, name);
    return true;
}

// Reads PELLWICK.SUM; 0 when it is there and read, 1 when there is none,
// else the number of the line that is not in sha256sum's format, plus 1.
int readSums(const JobHooks& hooks, bool& present)
{
    sumCount = 0;
    char path[JOB_PATH_SIZE];
    size_t length = 0;
    bool tooLarge = false;
    present = job_path(hooks, JOB_SUMS, path) && job_file_exists(hooks, JOB_SUMS);
    if (!present)
        return 0;
    if (!readSmallFile(path, sumsText, sizeof sumsText, length, tooLarge))
        return -1;
    int lineNumber = 0;
    char* line = sumsText;
    while (*line != '\0') {
        char* end = line + strcspn(line, "\r\n");
        char* next = *end == '\0' ? end : end + 1 + (end[0] == '\r' && end[1] == '\n');
        *end = '\0';
        ++lineNumber;
        if (!takeSumLine(line))
            return lineNumber;
        line = next;
    }
    return 0;
}

const SumLine* sumOf(const char* name)
{
    for (int i = 0; i < sumCount; ++i)
        if (sameName(sums[i].name, name))
            return &sums[i];
    return NULL;
}

bool hashFile(const JobHooks& hooks, const char* name, char hex[SHA256_HEX_SIZE + 1])
{
    char path[JOB_PATH_SIZE];
    FILE* in = job_path(hooks, name, path) ? fopen(path, "rb") : NULL;
    if (in == NULL)
        return false;
    Sha256 hash;
    sha256_start(hash);
    unsigned char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
        sha256_add(hash, chunk, got);
    const bool read = ferror(in) == 0;
    fclose(in);
    sha256_finish(hash, hex);
    return read;
}

bool checkSum(const JobHooks& hooks, const Job& job, const char* name, char* problem)
{
    const SumLine* sum = sumOf(name);
    char hex[SHA256_HEX_SIZE + 1];
    if (sum == NULL)
        sprintf(problem, "Line %d of %s: %.40s has no line in %s: add one (sha256sum %.40s >> %s) from the file "
                         "you checked.", job.lineNumber, JOB_LIST, name, JOB_SUMS, name, JOB_SUMS);
    else if (!hashFile(hooks, name, hex))
        sprintf(problem, "Line %d of %s: %.40s cannot be read.", job.lineNumber, JOB_LIST, name);
    else if (strcmp(hex, sum->hex) != 0)
        sprintf(problem, "Line %d of %s: %.40s does not match its SHA-256 in %s: the copy on %s is damaged or "
                         "not the one meant; copy it again.", job.lineNumber, JOB_LIST, name, JOB_SUMS, hooks.place);
    else
        return true;
    return false;
}

} // namespace

bool job_list_check_sums(const JobHooks& hooks, int finished, char* problem, char* note)
{
    bool present = false;
    const int badLine = readSums(hooks, present);
    if (badLine < 0) {
        sprintf(problem, "%s cannot be read, or is larger than %u bytes.", JOB_SUMS,
                static_cast<unsigned>(SUMS_MAX_BYTES));
        return false;
    }
    if (badLine > 0) {
        sprintf(problem, "Line %d of %s is not as sha256sum writes it (64 hexadecimal digits, two blanks, the "
                         "name), or there are more than %d lines.", badLine, JOB_SUMS, SUMS_MAX);
        return false;
    }
    if (!present && hooks.sumsRequired) {
        sprintf(problem, "There is no %s beside the list: on %s every list comes with one, holding the SHA-256 of "
                         "each of its input files (sha256sum FILE... > %s; empty when there are none).", JOB_SUMS,
                hooks.place, JOB_SUMS);
        return false;
    }
    int inputs = 0;
    for (int j = finished; j < jobList.count; ++j) {
        char copy[JOB_LINE_SIZE];
        strcpy(copy, jobList.jobs[j].options);
        JobFileUse uses[JOB_MAX_WORDS];
        const int count = job_file_uses(copy, uses, JOB_MAX_WORDS);
        for (int u = 0; u < count; ++u) {
            if (option_dumps(uses[u].opt))
                continue;
            ++inputs;
            if (present && !checkSum(hooks, jobList.jobs[j], uses[u].name, problem))
                return false;
        }
    }
    note[0] = '\0';
    if (inputs > 0 && present)
        sprintf(note, "The input files match their SHA-256 in %s.", JOB_SUMS);
    else if (inputs > 0)
        sprintf(note, "There is no %s beside the list: the input files were not checked against checksums.",
                JOB_SUMS);
    return true;
}

// ---------------------------------------------------------------------
// DOS names
// ---------------------------------------------------------------------

namespace {

bool dosNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           strchr("!#$%&'()-@^_`{}~", c) != NULL;
}

// One name between backslashes: 1 to 8 characters, then a dot and 1 to 3 more.
bool dosComponent(const char* name, size_t length)
{
    size_t part = 0;
    size_t limit = 8;
    bool dot = false;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] == '.' && !dot && part > 0) {
            dot = true;
            part = 0;
            limit = 3;
        } else if (!dosNameCharacter(name[i]) || ++part > limit) {
            return false;
        }
    }
    return part > 0;
}

} // namespace

const char* dos_name_problem(const char* name)
{
    for (const char* c = name;;) {
        const size_t length = strcspn(c, "\\");
        if (!dosComponent(c, length))
            return "is not a name DOS can open: use at most 8 letters or digits, a dot and at most 3 more (8.3), "
                   "folders separated by \\";
        if (c[length] == '\0')
            return NULL;
        c += length + 1;
    }
}
