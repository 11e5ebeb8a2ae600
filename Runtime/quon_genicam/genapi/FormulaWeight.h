#pragma once
// What evaluating a node's formula costs. The engine evaluates a formula's
// whole token list on each read of its node, with every use of one of the
// node's Expressions pasted in (an Expression inside an Expression is not
// expanded further: the engine reads it as an unknown variable, 0).
#include <cstdint>

typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

struct FormulaWork {
    // The tokens of the longest formula of a SwissKnife, IntSwissKnife,
    // Converter or IntConverter after its Expressions are pasted in. Each
    // identifier or number is one token, each other character but a blank
    // or a parenthesis one: never fewer than the tokens the engine
    // evaluates on each read.
    uint64_t tokens = 0;
    // The characters the engine's first parses of all of the node's
    // formulas go over, Expressions pasted in at each use and blanks left
    // out. A parse takes about 150 ns a character whatever the nesting of
    // parentheses (measured by EngineReadWeightsTest): 64 KiB of formula,
    // 10 to 40 ms in one engine call.
    uint64_t parsed = 0;
};

// Both saturated; nothing for nodes without formulas.
FormulaWork WeighFormulas(ArvGcNode* node);

}  // namespace GenApi::engine
