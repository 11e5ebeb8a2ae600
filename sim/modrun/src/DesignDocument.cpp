/*
 * Answers lookups on a parsed design by scanning its lists from the front, so the first match in
 * list order wins. The returned pointers lead into the document's own vectors and hold only while
 * the document lives and those vectors stay unchanged; a pointer lookup that finds nothing gives
 * nullptr.
 */
#include "DesignDocument.h"

namespace quon::sim::modrun {

const UserInfo* DesignDocument::findUserInfo(const std::string& name) const
{
    for (const UserInfo& u : userInfos)
        if (u.name == name)
            return &u;
    return nullptr;
}

const RegisterDef* DesignDocument::findRegister(const std::string& name) const
{
    for (const RegisterDef& r : registers)
        if (r.name == name)
            return &r;
    return nullptr;
}

// The parser keeps register names unique but not numbers; when several registers share a number,
// the first one listed is returned.
const RegisterDef* DesignDocument::findRegisterByNumber(uint32_t number) const
{
    for (const RegisterDef& r : registers)
        if (r.number == number)
            return &r;
    return nullptr;
}

std::optional<uint32_t> DesignDocument::findParameter(const std::string& fullName) const
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].fullName == fullName)
            return uint32_t(i);
    return std::nullopt;
}

const ConfigDef* DesignDocument::findConfig(uint32_t index, int32_t boardType) const
{
    for (const ConfigDef& c : configs)
        if (c.index == index && c.boardType == boardType)
            return &c;
    return nullptr;
}

const ItemDef* DesignDocument::findItem(uint32_t id) const
{
    for (const ItemDef& i : items)
        if (i.id == id)
            return &i;
    return nullptr;
}

bool DesignDocument::hasConfigFor(int32_t boardType) const
{
    for (const ConfigDef& c : configs)
        if (c.boardType == boardType)
            return true;
    return false;
}

int32_t DesignDocument::maxConfigIndex() const
{
    // -1 remains the answer for a design without configurations, since real indexes start at 0.
    int32_t m = -1;
    for (const ConfigDef& c : configs)
        if (int32_t(c.index) > m)
            m = int32_t(c.index);
    return m;
}

}  // namespace quon::sim::modrun
