#pragma once
// What evaluating a node's formula costs. The engine evaluates a formula's
// whole token list on each read of its node, with every use of one of the
// node's Expressions pasted in (an Expression inside an Expression is not
// expanded further: the engine reads it as an unknown variable, 0).
#include <cstdint>

typedef struct _ArvGcNode ArvGcNode;

namespace GenApi::engine {

// The tokens of the longest formula of a SwissKnife, IntSwissKnife,
// Converter or IntConverter after its Expressions are pasted in, saturated;
// 0 for other nodes. Each identifier or number is one token, each other
// character but a blank or a parenthesis one: never fewer than the tokens
// the engine evaluates on each read.
uint64_t FormulaTokens(ArvGcNode* node);

}  // namespace GenApi::engine
