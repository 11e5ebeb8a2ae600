#pragma once
// The applet's reader and writer of ".mcf" configuration files: a thin,
// line-oriented layer over one file. A section line and a key line begin
// with the section text or with the whole key and '=' (case-sensitive), so
// no key answers for another that ends in it; values are cut out of a line
// at fixed delimiter characters; a save gathers its lines (ValueGathering.h)
// and is written beside the old file and takes its place whole at finishSave
// only when every value came, so that a failed save loses nothing.
// It knows nothing of the applet's parameters.
//
// Numbers are written and read in one fixed form (decimal point, no digit
// grouping) whatever the process locale; lines may end in LF or CR LF.
//
// Thread guarantees: none; one parser serves one load or one save.
#include <cstdint>
#include <cstdio>
#include "FileReplace.h"
#include "ValueGathering.h"
#include <string>

namespace zarnex {

class Zu_ConfigFileParser {
public:
    // Value buffers of the untyped reads hold at least this many bytes; no
    // value is longer than a line piece (lineSize - 1 characters).
    static constexpr std::size_t lineSize = 256;
    static constexpr int32_t keyNotFound = -8000;

    // Opens the file when its name passes checkFileType and checkFileExist:
    // for reading ("r") when readOnly, else for reading and writing ("r+").
    // Construction never fails; the parser may have no file.
    explicit Zu_ConfigFileParser(const char* fileName = nullptr, bool readOnly = true);
    ~Zu_ConfigFileParser();
    Zu_ConfigFileParser(const Zu_ConfigFileParser&) = delete;
    Zu_ConfigFileParser& operator=(const Zu_ConfigFileParser&) = delete;

    bool hasFile() const { return file_ != nullptr; }
    static bool checkFileExist(const char* fileName);
    // True when ".mcf" occurs anywhere in the name (case-sensitive).
    static bool checkFileType(const char* fileName);
    // Creates or truncates the file for writing; false for a name without
    // ".mcf" (nothing created) or a file that cannot be opened.
    bool setSaveFile(const char* fileName);
    // Puts the saved file in place; -1 when a value could not be read
    // (valueFailed; saveError 0, gatherFailure names it) or any write of the
    // save failed (the old file then stays as it was). A save not finished
    // is discarded.
    int32_t finishSave();
    // A value of the save that could not be read: the save writes nothing.
    void valueFailed(const char* key, int32_t code, std::string cause = {});
    const quon::templates::platform::GatherFailure* gatherFailure() const { return gathered_.failure(); }
    // The errno of the step that failed setSaveFile or finishSave (0 for a
    // refused name).
    int saveError() const { return saveError_; }

    // ---- Reading (each search rewinds the file first) ----------------------
    // The value of the first key line after the first line that begins with
    // the section text; 0, or keyNotFound with "Error" stored as the value.
    int32_t parseKey(const char* section, const char* key, char* value);
    // The value of the first line anywhere that begins with the key and '='.
    int32_t parseKeyFromLine(const char* key, char* value);
    // 0, or -1 (out untouched) when the key is missing or its value holds "Error".
    int32_t parseIntKey(const char* section, const char* key, int32_t* out);
    int32_t parseIntKey(const char* section, const char* key, int64_t* out);
    int32_t parseIntKey(const char* section, const char* key, uint64_t* out);
    int32_t parseDoubleKey(const char* section, const char* key, double* out);
    int32_t parseIntKeyFromHeader(const char* key, int32_t* out);
    int32_t parsePortKey(int32_t port, const char* key, char* value);
    int32_t parsePortIntKey(int32_t port, const char* key, int32_t* out);
    int32_t parsePortIntKey(int32_t port, const char* key, int64_t* out);
    int32_t parsePortIntKey(int32_t port, const char* key, uint64_t* out);
    int32_t parsePortDoubleKey(int32_t port, const char* key, double* out);
    // The first line that holds the key and '=' (at its start, or after
    // blanks, which the reads above do not take) as a refusal names it:
    // "line 7 (  Typ='Zarnex_A1';)"; empty when no line holds it. indented:
    // whether blanks stand before the key there.
    std::string keyLine(const char* key, bool* indented = nullptr);

    // Lenient conversions (always 0): a 32-bit number is optional blanks, an
    // optional sign and digits (0 when there are none; saturated); the 64-bit
    // forms leave out unchanged when nothing converts (signed: "0x" hex and
    // leading-0 octal too); a real is 0 when the text does not begin with one.
    static int32_t getIntValue(const char* text, int32_t* out);
    static int32_t getIntValue(const char* text, int64_t* out);
    static int32_t getIntValue(const char* text, uint64_t* out);
    static int32_t getDoubleValue(const char* text, double* out);
    // "[Port A]" for port 0, "[Port B]" for port 1, ...
    static std::string portSectionName(int32_t port);

    // ---- Writing (one line per call, gathered until finishSave; 0 on success,
    // -1 once a value of the save failed) ----------------------------------
    int32_t writeConfigFileHeader();
    int32_t writeConfigFile(const char* key, const char* text);        // key='text';
    int32_t writeConfigFileValue(const char* key, const char* value);  // key=value;
    int32_t writeConfigFileIntKey(const char* key, int32_t value);
    int32_t writeConfigFileUInt64Key(const char* key, int64_t value);
    int32_t writeConfigFileUInt64Key(const char* key, uint64_t value);
    // At most 12 significant digits, as "%.12g" in the C locale.
    int32_t wrtiteConfigFileDoubleKey(const char* key, double value);
    int32_t writeConfigFilePortSection(int32_t port);
    int32_t writeConfigFilePortSectionA() { return writeConfigFilePortSection(0); }
    int32_t writeConfigFilePortSectionB() { return writeConfigFilePortSection(1); }

    static constexpr const char* headerSection = "[Kamerasektion]\n";

private:
    // The next line, cut to lineSize - 1 characters (the rest is skipped),
    // with a CR LF end read as LF; false at the end of the file.
    bool readLine(char (&line)[lineSize]);
    bool rewind();
    int32_t write(const std::string& text);
    template <typename T>
    int32_t parseTyped(const char* section, const char* key, T* out);

    std::FILE* file_ = nullptr;
    quon::templates::platform::FileReplacement save_;
    quon::templates::platform::ValueGathering gathered_;
    int saveError_ = 0;
};

// The number forms of the writer, without the locale: "%d", "%lli", "%llu"
// and "%.12g" as the C locale prints them.
std::string formatNumber(int64_t value);
std::string formatNumber(uint64_t value);
std::string formatReal(double value);
// Strict conversions for a value that must be a number: optional blanks and
// sign, the number, optional blanks; false for anything else (out untouched).
bool parseStrictInt(const char* text, int32_t* out);
bool parseStrictReal(const char* text, double* out);

}  // namespace zarnex
