// Seed programs: the shapes whose work the budget once did not count (many
// features sharing costly access formulas, a category listing one register
// 160,000 times, string registers of 4 MiB, registers whose address has
// thousands of parts, long lists of indexed values, a deep chain), and descriptions built like
// real cameras' (hundreds of features on registers, ranges, selectors,
// converters, enumerations of about 100 entries, commands, categories).
#include "DescriptionProgram.h"

#include <string>
#include <vector>

using quon::genicam::testing::DescriptionStep;
using quon::genicam::testing::ProgramBytes;

std::vector<std::string> quonFuzzSeeds()
{
    using S = DescriptionStep;
    // N0 a register; N1..N13 a doubling chain over it (N13: 2^14 reads);
    // N14 "N13 > 0", N15 "0 > N13"; N16 a register; 401 Integers on it,
    // implemented by N13, available by N14, locked by N15 (as many as the
    // program's bound on the text takes).
    const std::vector<S> sharedAccess = {
        {S::kIntReg, 0, 1, 0, 0},      {S::kDoublingChain, 12, 0, 0, 0}, {S::kSwissKnife, 4, 13, 0, 0},
        {S::kSwissKnife, 8, 13, 0, 0}, {S::kIntReg, 1, 1, 0, 0},         {S::kValue, 16, 7, 13, 0},
        {S::kRepeat, 143, 1, 0, 0},
    };
    // A category listing N0 131,072 + 28 * 1,024 = 159,744 times (cut
    // short at the program's bound on the text, about 11,900).
    const std::vector<S> longListing = {{S::kIntReg, 0, 1, 0, 0}, {S::kCategory, 0, 0, 17, 28}};
    // 40 string registers of 4 MiB (refused: more than the registers may
    // take as a whole), and one, saved as a line of 4 MiB.
    const std::vector<S> longStrings = {{S::kStringReg, 0, 7, 1, 0}, {S::kRepeat, 38, 0, 0, 0}};
    const std::vector<S> longString = {{S::kStringReg, 0, 7, 9, 0}, {S::kStringReg, 1, 0, 7, 1}};
    // Like a camera: registers with invalidators, ranged and selected
    // Integers, Floats on float registers, converters, an enumeration of 100
    // entries, commands, a string register, categories.
    const std::vector<S> camera = {
        {S::kIntReg, 1, 1, 0, 0},       {S::kRepeat, 199, 0, 0, 0},          // N0..N199
        {S::kValue, 10, 0, 0, 0x07},    {S::kRepeat, 99, 0, 0, 0},           // Integers, ranged and selecting
        {S::kFloatReg, 2, 1, 0, 0},     {S::kValue, 128, 0, 0, 0x10},        // a Float
        {S::kConverter, 129, 128, 0, 1},                                     // over it
        {S::kEnumeration, 99, 0, 0, 10},                                     // 100 entries
        {S::kCommand, 3, 0, 0, 0},      {S::kRepeat, 9, 0, 0, 0},
        {S::kStringReg, 5, 2, 1, 0},    {S::kIntReg, 9, 1, 0x85, 0},         // invalidated by N5
        {S::kCategory, 7, 130, 0, 0},   {S::kRepeat, 19, 0, 0, 0},
    };
    // 400 Integers on one register of about 12,000 <Address> elements (as
    // many as the bound on the text takes), and one of 257 parts read
    // through a doubling chain of 14.
    const std::vector<S> wideAddress = {{S::kAddressedReg, 255, 63, 0, 0}, {S::kValue, 0, 0, 0, 0}, {S::kRepeat, 143, 1, 0, 0}};
    const std::vector<S> wideThroughLevels = {{S::kAddressedReg, 4, 0, 0, 0}, {S::kDoublingChain, 13, 0, 0, 0}};
    // An Integer choosing among 4,000 indexed values by a register, read
    // through a doubling chain of 10; a register with every part of an
    // address: pAddress, a pIndex with its pOffset, a nested formula.
    const std::vector<S> indexedList = {{S::kIntReg, 0, 1, 0, 0}, {S::kIndexedValue, 0, 62, 32, 0},
                                        {S::kDoublingChain, 9, 129, 0, 0}};
    const std::vector<S> everyPart = {{S::kIntReg, 0, 1, 0, 0}, {S::kIntReg, 1, 1, 0, 0}, {S::kIntReg, 2, 1, 0, 0},
                                      {S::kAddressedReg, 0, 3, 0, 1 | 4 | 8}, {S::kDoublingChain, 11, 128, 0, 0}};
    // A pValue chain of 250 Integers.
    const std::vector<S> deepChain = {{S::kIntReg, 0, 1, 0, 0}, {S::kValue, 128, 0, 0, 0}, {S::kRepeat, 248, 0, 0, 0}};
    // Knives of formulas 16,383 pairs deep, over an Expression of 4,095
    // pairs used 16 times, summed by a knife; and many shallow knives over
    // a long Expression, read through a doubling chain.
    const std::vector<S> deepFormulas = {{S::kIntReg, 0, 1, 0, 0}, {S::kDeepFormula, 14, 12, 15, 7},
                                         {S::kDeepFormula, 10, 0, 0, 0}};
    const std::vector<S> wideFormulas = {{S::kIntReg, 0, 1, 0, 0}, {S::kDeepFormula, 1, 12, 15, 7},
                                         {S::kDoublingChain, 9, 128, 0, 0}};
    return {ProgramBytes(deepFormulas), ProgramBytes(wideFormulas), ProgramBytes(sharedAccess), ProgramBytes(longListing), ProgramBytes(longStrings), ProgramBytes(longString),
            ProgramBytes(camera),
            ProgramBytes(wideAddress),  ProgramBytes(wideThroughLevels), ProgramBytes(indexedList),
            ProgramBytes(everyPart),    ProgramBytes(deepChain)};
}
