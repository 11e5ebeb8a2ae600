#include "ParameterDump.h"

#include <charconv>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <set>
#include <sstream>

namespace quon::genicam {

namespace {

using namespace GenApi;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// A number that begins the text, as stream extraction reads it (optional
// sign, decimal digits; what follows is ignored), independent of the locale.
template <class Number>
bool leadingNumber(const std::string& text, Number& value)
{
    if (text.empty())
        return false;
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    stream >> value;
    return !stream.fail();
}

// Shortest text that reads back as the same double.
std::string floatText(double value)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Categories on the path of the walk: a description whose categories lead
// back to one already being written would otherwise recurse without end.
void writeNode(INode* node, std::ostream& out, std::set<INode*>& path);

void writeCategory(INode* node, std::ostream& out, std::set<INode*>& path)
{
    if (!path.insert(node).second)
        return;
    FeatureList_t features;
    CCategoryPtr(node)->GetFeatures(features);
    for (IValue* feature : features)
        if (INode* child = feature ? feature->GetNode() : nullptr)
            writeNode(child, out, path);
    path.erase(node);
    out << '#' << node->GetName() << '\n';
}

void writeNode(INode* node, std::ostream& out, std::set<INode*>& path)
{
    if (!node)
        return;
    std::string name;
    try {
        name = node->GetName().str();
        const EAccessMode mode = node->GetAccessMode();
        const EInterfaceType kind = node->GetPrincipalInterfaceType();
        if (kind == intfICategory) {
            writeCategory(node, out, path);
            return;
        }
        if (mode != RW && mode != RO) {
            out << '#' << name << '\n';
            return;
        }
        std::string value;
        switch (kind) {
        case intfIInteger:
            value = std::to_string(CIntegerPtr(node)->GetValue(false, false));
            break;
        case intfIBoolean:
            value.assign(1, CBooleanPtr(node)->GetValue(false, false) ? '1' : '0');
            break;
        case intfICommand:
            value.assign(1, CCommandPtr(node)->IsDone(true) ? '1' : '0');
            break;
        case intfIFloat:
            value = floatText(CFloatPtr(node)->GetValue(false, false));
            break;
        case intfIString:
            value = '"' + CStringPtr(node)->GetValue(false, false).str() + '"';
            break;
        case intfIEnumeration:
            value = CEnumEntryPtr(CEnumerationPtr(node)->GetCurrentEntry(false, false))->GetSymbolic().str();
            break;
        default:
            out << "# " << name << ": not supported\n";
            return;
        }
        if (mode != RW || kind == intfICommand)
            out << '#';
        out << name << '=' << value << '\n';
    } catch (const GenICam::GenericException& e) {
        out << "# " << name << ": genicam exception - " << e.GetDescription() << '\n';
    } catch (const std::exception& e) {
        out << "# " << name << ": exception - " << e.what() << '\n';
    } catch (...) {
        out << "# " << name << ": unknown exception\n";
    }
}

}  // namespace

bool GenICamParameterDump::Write(std::ostream& out, CNodeMapRef* nodeMap)
{
    if (!nodeMap)
        return false;
    out << "# --- GenICam parameter dump\n\n";
    try {
        INode* root = nodeMap->_GetNode("Root");
        if (!root)
            return !out.fail();
        NodeList_t top;
        root->GetChildren(top, ctFeatures);
        std::set<INode*> path{root};
        for (INode* node : top)
            if (node)
                writeNode(node, out, path);
    } catch (...) {
        return false;
    }
    return !out.fail();
}

void GenICamParameterDump::WriteNode(INode* node, std::ostream& out)
{
    std::set<INode*> path;
    writeNode(node, out, path);
}

bool GenICamParameterDump::ApplyValue(INode* node, const std::string& value, bool compareFirst)
{
    switch (node->GetPrincipalInterfaceType()) {
    case intfIString: {
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            return false;
        const std::string inner = value.substr(1, value.size() - 2);
        CStringPtr string(node);
        if (compareFirst && string->GetValue(false, false).str() == inner)
            return true;
        string->SetValue(inner.c_str(), true);
        return true;
    }
    case intfIInteger: {
        int64_t number = 0;
        if (!leadingNumber(value, number))
            return false;
        CIntegerPtr integer(node);
        if (compareFirst && integer->GetValue(false, false) == number)
            return true;
        integer->SetValue(number, true);
        return true;
    }
    case intfIFloat: {
        double number = 0;
        if (!leadingNumber(value, number))
            return false;
        CFloatPtr real(node);
        if (compareFirst && real->GetValue(false, false) == number)
            return true;
        real->SetValue(number, true);
        return true;
    }
    case intfIBoolean: {
        int64_t number = 0;
        if (!leadingNumber(value, number))
            return false;
        CBooleanPtr flag(node);
        if (compareFirst && (flag->GetValue(false, false) ? 1 : 0) == number)
            return true;
        flag->SetValue(number != 0, true);
        return true;
    }
    case intfICommand: {
        int64_t number = 0;
        if (!leadingNumber(value, number))
            return false;
        if (number != 0)
            CCommandPtr(node)->Execute(true);
        return true;
    }
    case intfIEnumeration: {
        if (value.empty())
            return false;
        CEnumerationPtr enumeration(node);
        if (compareFirst) {
            IEnumEntry* current = enumeration->GetCurrentEntry(false, false);
            if (current && current->GetSymbolic().str() == value)
                return true;
        }
        NodeList_t entries;
        enumeration->GetEntries(entries);
        for (INode* entry : entries) {
            CEnumEntryPtr typed(entry);
            if (typed && typed->GetSymbolic().str() == value) {
                enumeration->SetIntValue(typed->GetValue(), true);
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

bool GenICamParameterDump::Read(std::istream& in, CNodeMapRef* nodeMap, bool stopOnError)
{
    if (!nodeMap)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));

        bool succeeded = false;
        INode* node = name.empty() ? nullptr : nodeMap->_GetNode(name.c_str());
        if (node) {
            try {
                succeeded = ApplyValue(node, value, false);
            } catch (const GenICam::GenericException&) {
                succeeded = false;
            } catch (const std::exception&) {
                // A second try that skips values already in place.
                try {
                    ApplyValue(node, value, true);
                } catch (...) {
                }
                if (stopOnError)
                    return false;
                continue;
            } catch (...) {
                return false;
            }
        }
        if (!succeeded && stopOnError)
            return false;
    }
    return true;
}

}  // namespace quon::genicam
