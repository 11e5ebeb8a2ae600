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

// What the engine does with a formula's text: the tokens it evaluates on
// each read, and the characters its first parse goes over (parentheses and
// operators too, blanks aside), each word named in pasted counting as what
// it names. The engine parses a formula once per evaluator, into a list of
// operations in their order, and an Expression again at each use of it.
using Weight = FormulaWork;

Weight weigh(const std::string& text, const std::unordered_map<std::string, Weight>* pasted)
{
    Weight weight;
    for (size_t at = 0; at < text.size();) {
        if (blank(text[at])) {
            ++at;
        } else if (inWord(text[at])) {
            const size_t start = at;
            while (at < text.size() && inWord(text[at]))
                ++at;
            Weight word{1, static_cast<uint64_t>(at - start)};
            if (pasted && !pasted->empty())
                if (const auto found = pasted->find(text.substr(start, at - start)); found != pasted->end())
                    word = Weight{std::max<uint64_t>(found->second.tokens, 1), saturatedAdd(word.parsed, found->second.parsed)};
            weight.tokens = saturatedAdd(weight.tokens, word.tokens);
            weight.parsed = saturatedAdd(weight.parsed, word.parsed);
        } else {
            if (text[at] != '(' && text[at] != ')')
                weight.tokens = saturatedAdd(weight.tokens, 1);
            weight.parsed = saturatedAdd(weight.parsed, 1);
            ++at;
        }
    }
    return weight;
}

}  // namespace

FormulaWork WeighFormulas(ArvGcNode* node)
{
    if (!ARV_IS_GC_SWISS_KNIFE(node) && !ARV_IS_GC_CONVERTER(node))
        return Weight{};
    std::unordered_map<std::string, Weight> expressions;
    std::vector<std::string> formulas;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_PROPERTY_NODE(child))
            continue;
        ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
        switch (arv_gc_property_node_get_node_type(property)) {
        case ARV_GC_PROPERTY_NODE_TYPE_EXPRESSION:
            if (const char* name = arv_gc_property_node_get_name(property))
                expressions[name] = weigh(LinkedName(property), nullptr);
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
    Weight weight;
    for (const std::string& formula : formulas) {
        const Weight one = weigh(formula, &expressions);
        weight.tokens = std::max(weight.tokens, one.tokens);
        weight.parsed = saturatedAdd(weight.parsed, one.parsed);
    }
    return weight;
}

}  // namespace GenApi::engine
