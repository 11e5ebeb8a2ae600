#include "ParameterDump.h"

#include "CallBudget.h"

#include <charconv>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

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

// One node's work under the handler that turns a failure into a comment
// line; the walk goes on with the next node. For a save (failure given) the
// failure is kept instead, and the walk ends.
template <class Work>
void guarded(INode* node, std::ostream& out, DumpFailure* failure, Work&& work)
{
    std::string name;
    std::string comment;
    std::exception_ptr error;  // taken inside the handler: outside it there is none
    try {
        name = node->GetName().str();
        work(name);
        return;
    } catch (const GenICam::GenericException& e) {
        comment = std::string("genicam exception - ") + e.GetDescription();
        error = std::current_exception();
    } catch (const std::exception& e) {
        comment = std::string("exception - ") + e.what();
        error = std::current_exception();
    } catch (...) {
        comment = "unknown exception";
        error = std::current_exception();
    }
    if (failure) {
        if (!failure->failed())
            *failure = DumpFailure{name, comment, error};
        return;
    }
    out << "# " << name << ": " << comment << '\n';
}

constexpr size_t kLineBytesPerUnit = 128;

// The line of a feature that is not a category.
void writeValue(INode* node, const std::string& name, std::ostream& out)
{
    const EAccessMode mode = node->GetAccessMode();
    const EInterfaceType kind = node->GetPrincipalInterfaceType();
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
    case intfIString: {
        // Built in place: a string register may hold megabytes, and not
        // at all once the call is past its budget (the dump is dropped).
        const gcstring text = CStringPtr(node)->GetValue(false, false);
        if (GenApi::engine::CallBudget::Exhausted())
            return;
        value.reserve(text.size() + 2);
        value.append(1, '"').append(text.str()).append(1, '"');
        break;
    }
    case intfIEnumeration:
        value = CEnumEntryPtr(CEnumerationPtr(node)->GetCurrentEntry(false, false))->GetSymbolic().str();
        break;
    default:
        out << "# " << name << ": not supported\n";
        return;
    }
    // The line is work of its own, by its length as a transfer is: a
    // register's text is copied and formatted again on its way out.
    if (!GenApi::engine::CallBudget::Charge(value.size() / kLineBytesPerUnit))
        return;
    if (mode != RW || kind == intfICommand)
        out << '#';
    out << name << '=' << value << '\n';
}

// Writes start and, for a category, everything beneath it: its features in
// order, then the category's own name line. A feature is written as often as
// the walk meets it (listed under two categories, it is written twice), but a
// category's features are walked only the first time: met again (listed
// twice, or on a path back to itself) it writes its name line alone. A walk
// into a category once per path would grow with the number of paths through
// shared categories, which doubles with each level; this way the dump grows
// with the description. The categories being written are kept on a stack of
// their own, so that a deep tree of them does not exhaust the thread's stack.
void writeTree(INode* start, std::ostream& out, std::set<INode*>& walked, DumpFailure* failure)
{
    struct Open {
        std::string name;
        FeatureList_t features;
        size_t next = 0;
    };
    std::vector<Open> open;
    auto enter = [&](INode* node) {
        if (!node)
            return;
        guarded(node, out, failure, [&](const std::string& name) {
            if (node->GetPrincipalInterfaceType() != intfICategory) {
                writeValue(node, name, out);
                return;
            }
            if (!walked.insert(node).second) {
                out << '#' << name << '\n';
                return;
            }
            Open category{name, {}, 0};
            CCategoryPtr(node)->GetFeatures(category.features);
            open.push_back(std::move(category));
        });
    };
    enter(start);
    // Past the call's budget every further feature would only throw: the
    // dump is cut short and the caller answers that the call was too costly.
    while (!open.empty() && !GenApi::engine::CallBudget::Exhausted() && !(failure && failure->failed())) {
        Open& top = open.back();
        if (top.next == top.features.size()) {
            out << '#' << top.name << '\n';
            open.pop_back();
            continue;
        }
        IValue* feature = top.features[top.next++];
        enter(feature ? feature->GetNode() : nullptr);
    }
}

}  // namespace

namespace {

bool writeDump(std::ostream& out, CNodeMapRef* nodeMap, DumpFailure* failure)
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
        std::set<INode*> walked{root};
        for (INode* node : top) {
            if (GenApi::engine::CallBudget::Exhausted() || (failure && failure->failed()))
                break;
            writeTree(node, out, walked, failure);
        }
    } catch (...) {
        return false;
    }
    return !out.fail();
}

}  // namespace

bool GenICamParameterDump::Write(std::ostream& out, CNodeMapRef* nodeMap)
{
    return writeDump(out, nodeMap, nullptr);
}

bool GenICamParameterDump::Write(std::ostream& out, CNodeMapRef* nodeMap, DumpFailure& failure)
{
    return writeDump(out, nodeMap, &failure);
}

void GenICamParameterDump::WriteNode(INode* node, std::ostream& out)
{
    std::set<INode*> walked;
    writeTree(node, out, walked, nullptr);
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
    size_t dumpLines = 0;
    return Read(in, nodeMap, stopOnError, dumpLines);
}

namespace {

// A commented value line ("#Name=Value") or a name comment ("#Name") that
// names a node of the map; a message ("# ...") names none.
bool namesNodeInComment(const std::string& line, CNodeMapRef* nodeMap)
{
    if (line.size() < 2 || isBlank(line[1]))
        return false;
    const std::string name = trimmed(line.substr(1, line.find('=') - 1));
    return !name.empty() && nodeMap->_GetNode(name.c_str()) != nullptr;
}

}  // namespace

bool GenICamParameterDump::Read(std::istream& in, CNodeMapRef* nodeMap, bool stopOnError, size_t& dumpLines)
{
    dumpLines = 0;
    if (!nodeMap)
        return false;
    std::string line;
    while (std::getline(in, line) && !GenApi::engine::CallBudget::Exhausted()) {
        if (!line.empty() && line[0] == '#' && namesNodeInComment(line, nodeMap))
            ++dumpLines;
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
            ++dumpLines;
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
