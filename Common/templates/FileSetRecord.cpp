/*
 * Turns a set's record into text and reads it back, and recognises a record by its file name. The
 * encoder puts each name's byte count in front of it. The decoder walks the text with one offset,
 * which each helper moves past what it took, and gives up at the first part that does not fit.
 * Both sides must change together, since the decoder takes the parts in one fixed order.
 */
#include "FileSetRecord.h"

#include <cstdint>

namespace quon::templates::platform {
namespace {

constexpr std::string_view recordMark = ".quon-set~";
constexpr std::string_view recordHeader = "quon file set 1\n";

void putField(std::string& out, std::string_view field)
{
    // The name a:b goes out as "3:a:b\n": the count ends it, not a delimiter, so a name may hold
    // colons and line breaks.
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += '\n';
}

// Reads the text up to `end` at `at`; false when it is not there.
bool takeWord(std::string_view text, size_t& at, char end, std::string_view& word)
{
    const size_t stop = text.find(end, at);
    if (stop == std::string_view::npos)
        return false;
    word = text.substr(at, stop - at);
    at = stop + 1;
    return true;
}

bool takeNumber(std::string_view text, size_t& at, char end, uint64_t& value)
{
    std::string_view word;
    // One way to write each number: no leading zero.
    if (!takeWord(text, at, end, word) || word.empty() || word.size() > 20 || (word.size() > 1 && word[0] == '0'))
        return false;
    value = 0;
    for (const char c : word) {
        // Tested before the multiplication, with room left for a digit 9, so that the value cannot
        // wrap round.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

bool takeField(std::string_view text, size_t& at, std::string& field)
{
    uint64_t length = 0;
    // The length is compared with what is left before it is added to the offset, so a huge count
    // cannot wrap the index. One more byte must remain for the line break: after the count of
    // "3:abc\n" four bytes are left, and 4 - 3 = 1 passes.
    if (!takeNumber(text, at, ':', length) || length > text.size() - at || text.size() - at - length < 1 ||
        text[at + length] != '\n')
        return false;
    field.assign(text.substr(at, length));
    at += length + 1;
    // A zero byte would cut the name short where it is handed to a system call as a C string.
    return field.find('\0') == std::string::npos;
}

}  // namespace

std::string encodeSetRecord(const SetRecord& record)
{
    std::string out(recordHeader);
    out += record.forward ? "forward\n" : "back\n";
    out += "copies " + std::to_string(record.copies.size()) + "\n";
    for (const std::string& copy : record.copies)
        putField(out, copy);
    out += "files " + std::to_string(record.files.size()) + "\n";
    for (const SetRecordFile& file : record.files) {
        // The enumerator's value is the letter itself, R or I.
        out += static_cast<char>(file.way);
        out += ' ' + std::to_string(file.device) + ' ' + std::to_string(file.inode) + '\n';
        putField(out, file.destination);
        putField(out, file.fresh);
        putField(out, file.old);
    }
    out += "end\n";
    return out;
}

std::optional<SetRecord> decodeSetRecord(std::string_view text)
{
    if (text.size() > setRecordLimit || text.substr(0, recordHeader.size()) != recordHeader)
        return std::nullopt;
    size_t at = recordHeader.size();
    SetRecord record;
    std::string_view word;
    if (!takeWord(text, at, '\n', word) || (word != "forward" && word != "back"))
        return std::nullopt;
    record.forward = word == "forward";
    uint64_t count = 0;
    // The count is held to 1 to 64 before the resize, so a damaged number cannot ask for huge
    // memory.
    if (!takeWord(text, at, ' ', word) || word != "copies" || !takeNumber(text, at, '\n', count) || count == 0 ||
        count > 64)
        return std::nullopt;
    record.copies.resize(count);
    for (std::string& copy : record.copies)
        if (!takeField(text, at, copy) || copy.empty())
            return std::nullopt;
    if (!takeWord(text, at, ' ', word) || word != "files" || !takeNumber(text, at, '\n', count) || count == 0 ||
        count > 64)
        return std::nullopt;
    record.files.resize(count);
    for (SetRecordFile& file : record.files) {
        // The letter is checked before the cast below, so that the way is one of the two
        // enumerators.
        if (at + 2 > text.size() || (text[at] != 'R' && text[at] != 'I') || text[at + 1] != ' ')
            return std::nullopt;
        file.way = static_cast<SetRecordFile::Way>(text[at]);
        at += 2;
        // A renamed file may have an empty old name, but one written in place needs both names, as
        // they lead to its new and old bytes.
        if (!takeNumber(text, at, ' ', file.device) || !takeNumber(text, at, '\n', file.inode) ||
            !takeField(text, at, file.destination) || !takeField(text, at, file.fresh) ||
            !takeField(text, at, file.old) || file.destination.empty() ||
            (file.way == SetRecordFile::Way::InPlace && (file.fresh.empty() || file.old.empty())))
            return std::nullopt;
    }
    // Text cut short fails here at the latest, and so does text with anything after the end line.
    if (text.substr(at) != "end\n")
        return std::nullopt;
    return record;
}

bool isSetRecordName(std::string_view entryName)
{
    // The mark alone is no record: something must stand before it. The staging name ending in
    // ".quon-set-new" does not match either, so a record still being written is not taken for a
    // finished one.
    return entryName.size() > recordMark.size() && entryName[0] == '.' &&
           entryName.substr(entryName.size() - recordMark.size()) == recordMark;
}

}  // namespace quon::templates::platform
