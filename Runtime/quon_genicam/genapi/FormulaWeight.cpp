#include "FormulaWeight.h"

#include "DescriptionNodes.h"

#include <arv.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace GenApi::engine {

namespace {

uint64_t saturatedAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool inWord(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The tokens of text the engine evaluates, each word named in pasted
// counting as that many. Parentheses are not among them: the engine parses
// a formula once, into a list of operations in their order.
uint64_t tokens(const std::string& text, const std::unordered_map<std::string, uint64_t>* pasted)
{
    uint64_t count = 0;
    for (size_t at = 0; at < text.size();) {
        if (blank(text[at])) {
            ++at;
        } else if (inWord(text[at])) {
            const size_t start = at;
            while (at < text.size() && inWord(text[at]))
                ++at;
            uint64_t word = 1;
            if (pasted && !pasted->empty())
                if (const auto found = pasted->find(text.substr(start, at - start)); found != pasted->end())
                    word = std::max<uint64_t>(found->second, 1);
            count = saturatedAdd(count, word);
        } else {
            if (text[at] != '(' && text[at] != ')')
                count = saturatedAdd(count, 1);
            ++at;
        }
    }
    return count;
}

}  // namespace

uint64_t FormulaTokens(ArvGcNode* node)
{
    if (!ARV_IS_GC_SWISS_KNIFE(node) && !ARV_IS_GC_CONVERTER(node))
        return 0;
    std::unordered_map<std::string, uint64_t> expressions;
    std::vector<std::string> formulas;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            continue;
        ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
        switch (arv_gc_property_node_get_node_type(property)) {
        case ARV_GC_PROPERTY_NODE_TYPE_EXPRESSION:
            if (const char* name = arv_gc_property_node_get_name(property))
                expressions[name] = tokens(LinkedName(property), nullptr);
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_FORMULA:
        case ARV_GC_PROPERTY_NODE_TYPE_FORMULA_TO:
        case ARV_GC_PROPERTY_NODE_TYPE_FORMULA_FROM:
            formulas.push_back(LinkedName(property));
            break;
        default:
            break;
        }
    }
    uint64_t longest = 0;
    for (const std::string& formula : formulas)
        longest = std::max(longest, tokens(formula, &expressions));
    return longest;
}

}  // namespace GenApi::engine
