/*
 * Builds the table of cases that RunCacheSequence can run, each pairing a camera description in
 * XML with a model of the camera behind it. The description tells the node map what it may cache;
 * the lists after it tell SequenceCamera which words change at a tick, with a command or after a
 * write. The two halves describe one camera and must agree: if the model changes a word whose
 * change the XML does not declare, the cached side can keep an old value and the run reports a
 * mismatch though the cache did as it was told. A run reads its case and does not alter it.
 */
#pragma once
// Descriptions that together use every construct the register cache plans
// for, with what their camera changes by itself.
//   fixed:      IntReg, MaskedIntReg (a command bit and fields beside it,
//               fields of a plain register), StructReg/StructEntry, FloatReg
//               with and without Cachable, StringReg, Converter,
//               IntConverter, SwissKnife, IntSwissKnife (also embedded in a
//               register's address), commands with and without Cachable,
//               NoCache, PollingTime, invalidators direct, chained, by a
//               command and by a register with an embedded address.
//   selectors:  pIndex, pAddress and pValueIndexed selectors over registers
//               that plain registers overlap.
//   unbounded:  NoCache and polled registers reached through pIndex and
//               pAddress.
#include "DescriptionText.h"
#include "RegisterCacheSequence.h"

#include <string>
#include <vector>

namespace quon::genicam::testing {

// The initialisers are positional, in the order of the fields of CacheSequenceCase. A misspelled
// feature fails quietly: both sides give the same no-node answer, which counts as an equal
// comparison. The name in a running entry must match the Command node and keptUntilDone, since the
// runner compares them as text. Addresses must stay within the 0x400 bytes of SequenceCamera, and
// a changing span needs a length of at least 4, because Tick takes a remainder by length / 4.
// Effects list the whole invalidator chain: a write of Width changes Size at 0x008 and also
// Payload at 0x00C, which names only Size.
inline const std::vector<CacheSequenceCase>& CacheSequenceCases()
{
    // Registers overlap through address arithmetic that an edit must keep. In the second case
    // Selector 1 puts Indexed at 0x110 + 1*4 = 0x114, on Plain1, and Bank 1 puts Banked at 304 +
    // 1*4 = 308 = 0x134, on Plain3. In the third, Selector 1 puts Polled at 544 + 4 = 548 = 0x224,
    // on PlainC, which therefore changes at ticks though its own node declares nothing. In the
    // first, Base 0 to 3 moves Shifted over 0x060 to 0x06C, the 16 bytes whose write changes
    // Invalidated; a BaseReg of 8 would reach 0x060 + 32 = 0x080, the word of Running.
    static const std::vector<CacheSequenceCase> cases = {
        {"fixed",
         DescriptionDocument(
             R"(  <Integer Name="Width"><pValue>WidthReg</pValue><Min>0</Min><Max>4096</Max></Integer>
)" + RegisterText("IntReg", "WidthReg", "0x000") +
             RegisterText("IntReg", "Height", "0x004") +
             RegisterText("IntReg", "Size", "0x008", "<pInvalidator>Width</pInvalidator>", "RO") +
             RegisterText("IntReg", "Payload", "0x00C", "<pInvalidator>Size</pInvalidator>", "RO") +
             R"(  <Command Name="AcquisitionStart"><pValue>StartBit</pValue><CommandValue>1</CommandValue></Command>
)" + RegisterText("MaskedIntReg", "StartBit", "0x010", "<Bit>31</Bit>") +
             RegisterText("MaskedIntReg", "Mode", "0x010", "<LSB>23</LSB><MSB>21</MSB>") +
             RegisterText("MaskedIntReg", "FieldA", "0x014", "<LSB>31</LSB><MSB>24</MSB>") +
             RegisterText("MaskedIntReg", "FieldB", "0x014", "<LSB>23</LSB><MSB>16</MSB>") +
             R"(  <FloatReg Name="Exposure"><Address>0x018</Address><Length>8</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <FloatReg Name="Gain"><Address>0x020</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Cachable>WriteAround</Cachable><Endianess>BigEndian</Endianess></FloatReg>
  <StringReg Name="Name"><Address>0x030</Address><Length>16</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort></StringReg>
)" + RegisterText("IntReg", "Temperature", "0x040", "<Cachable>NoCache</Cachable>", "RO") +
             RegisterText("IntReg", "Counter", "0x044", "<PollingTime>100</PollingTime>", "RO") +
             R"(  <Converter Name="Ratio"><pVariable Name="K">Height</pVariable><FormulaTo>FROM*2</FormulaTo>
    <FormulaFrom>TO/2</FormulaFrom><pValue>RatioReg</pValue></Converter>
)" + RegisterText("IntReg", "RatioReg", "0x048") +
             R"(  <IntConverter Name="Offset"><FormulaTo>FROM+10</FormulaTo><FormulaFrom>TO-10</FormulaFrom>
    <pValue>OffsetReg</pValue></IntConverter>
)" + RegisterText("IntReg", "OffsetReg", "0x04C") +
             R"(  <IntSwissKnife Name="Area"><pVariable Name="W">WidthReg</pVariable><pVariable Name="H">Height</pVariable>
    <Formula>W*H</Formula></IntSwissKnife>
  <SwissKnife Name="Scale"><pVariable Name="G">Gain</pVariable><Formula>G*2</Formula></SwissKnife>
  <Integer Name="Base"><pValue>BaseReg</pValue><Min>0</Min><Max>3</Max></Integer>
)" + RegisterText("IntReg", "BaseReg", "0x070") +
             R"(  <IntReg Name="Shifted"><Address>0x060</Address>
    <IntSwissKnife Name="ShiftedOffset"><pVariable Name="B">BaseReg</pVariable><Formula>B*4</Formula></IntSwissKnife>
    <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
)" + RegisterText("IntReg", "Invalidated", "0x074", "<pInvalidator>Shifted</pInvalidator>", "RO") +
             R"(  <Command Name="Start2"><pValue>Start2Reg</pValue><CommandValue>1</CommandValue></Command>
)" + RegisterText("IntReg", "Start2Reg", "0x078") +
             R"(  <Command Name="Save"><pValue>SaveReg</pValue><CommandValue>1</CommandValue></Command>
)" + RegisterText("IntReg", "SaveReg", "0x07C", "<Cachable>NoCache</Cachable>") +
             RegisterText("IntReg", "Running", "0x080", "<pInvalidator>Start2</pInvalidator>", "RO") +
             R"(  <StructReg Comment="Status"><Address>0x090</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess>
    <StructEntry Name="Busy"><Cachable>NoCache</Cachable><Bit>31</Bit></StructEntry>
    <StructEntry Name="Level"><LSB>23</LSB><MSB>16</MSB></StructEntry>
  </StructReg>
)" + RegisterText("IntReg", "StatusWord", "0x090") +
             R"(  <Enumeration Name="PixelFormat"><EnumEntry Name="Mono8"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>2</Value></EnumEntry><pValue>PixelReg</pValue></Enumeration>
)" + RegisterText("IntReg", "PixelReg", "0x0A0") +
             R"(  <Boolean Name="Reverse"><pValue>ReverseReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
)" + RegisterText("IntReg", "ReverseReg", "0x0A4")),
         {"Width", "Height", "Size", "Payload", "StartBit", "Mode", "FieldA", "FieldB", "Exposure", "Gain", "Name",
          "Temperature", "Counter", "Ratio", "Offset", "Area", "Scale", "Base", "Shifted", "Invalidated", "Start2Reg",
          "SaveReg", "Running", "Busy", "Level", "StatusWord", "PixelFormat", "Reverse"},
         {"Width", "Height", "Mode", "FieldA", "FieldB", "Exposure", "Gain", "Name", "Ratio", "Offset", "Base",
          "Shifted", "Level", "StatusWord", "PixelFormat", "Reverse"},
         {"AcquisitionStart", "Start2", "Save"},
         {{0x040, 4}, {0x044, 4}, {0x090, 4}},
         {{0x010, 1, 1, {}, "AcquisitionStart"}, {0x078, 0xFFFFFFFF, 2, {0x080}, "Start2"},
          {0x07C, 0xFFFFFFFF, 3, {}, "Save"}},
         {{{0x000, 4}, 0x008}, {{0x000, 4}, 0x00C}, {{0x060, 16}, 0x074}},
         // Not BaseReg: Shifted stays on its own words, off Running, which
         // only Running itself is left uncompared for.
         {0x000, 0x004, 0x010, 0x014, 0x020, 0x048, 0x080, 0x090, 0x0A0},
         {{"Running", "Start2"}}},
        {"selectors",
         DescriptionDocument(
             R"(  <Integer Name="Selector"><pValue>SelectorReg</pValue><Min>0</Min><Max>3</Max></Integer>
)" + RegisterText("IntReg", "SelectorReg", "0x100") +
             R"(  <IntReg Name="Indexed"><Address>0x110</Address><pIndex Offset="4">SelectorReg</pIndex><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
)" + RegisterText("IntReg", "Plain1", "0x114") +
             RegisterText("IntReg", "Plain2", "0x11C") +
             R"(  <Integer Name="Bank"><pValue>BankReg</pValue><Min>0</Min><Max>3</Max></Integer>
)" + RegisterText("IntReg", "BankReg", "0x124") +
             R"(  <IntSwissKnife Name="BankAddress"><pVariable Name="S">BankReg</pVariable><Formula>304+S*4</Formula></IntSwissKnife>
  <IntReg Name="Banked"><pAddress>BankAddress</pAddress><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
)" + RegisterText("IntReg", "Plain3", "0x134") +
             R"(  <Integer Name="Gains"><pIndex>SelectorReg</pIndex><pValueIndexed Index="0">GainA</pValueIndexed>
    <pValueIndexed Index="1">GainB</pValueIndexed><pValueDefault>GainC</pValueDefault></Integer>
)" + RegisterText("IntReg", "GainA", "0x140") +
             RegisterText("IntReg", "GainB", "0x144") + RegisterText("IntReg", "GainC", "0x148")),
         {"Selector", "Indexed", "Plain1", "Plain2", "Bank", "Banked", "Plain3", "Gains", "GainA", "GainB", "GainC"},
         {"Selector", "Indexed", "Plain1", "Plain2", "Bank", "Banked", "Plain3", "Gains", "GainA"},
         {},
         {},
         {},
         {},
         {0x100, 0x114, 0x124, 0x134, 0x144},
         {}},
        {"unbounded",
         DescriptionDocument(
             R"(  <Integer Name="Selector"><pValue>SelectorReg</pValue><Min>0</Min><Max>3</Max></Integer>
)" + RegisterText("IntReg", "SelectorReg", "0x200") +
             R"(  <IntReg Name="Status"><Address>0x210</Address><pIndex Offset="4">SelectorReg</pIndex><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess></IntReg>
)" + RegisterText("IntReg", "PlainA", "0x214") +
             RegisterText("IntReg", "PlainB", "0x218") +
             R"(  <IntSwissKnife Name="PolledAddress"><pVariable Name="S">SelectorReg</pVariable><Formula>544+S*4</Formula></IntSwissKnife>
  <IntReg Name="Polled"><pAddress>PolledAddress</pAddress><Length>4</Length><AccessMode>RO</AccessMode>
    <pPort>Device</pPort><PollingTime>50</PollingTime><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
)" + RegisterText("IntReg", "PlainC", "0x224") + RegisterText("IntReg", "PlainD", "0x240")),
         {"Selector", "Status", "PlainA", "PlainB", "Polled", "PlainC", "PlainD"},
         {"Selector", "PlainA", "PlainB", "PlainC", "PlainD"},
         {},
         {{0x210, 16}, {0x220, 16}},
         {},
         {},
         {0x200, 0x214, 0x224, 0x240},
         {}},
    };
    // A reference to the static table, built on the first call, is what callers get.
    // SequenceCamera keeps a reference to its case instead of a copy, so a case has to outlive the
    // cameras made from it, and the static sees to that. Empty lists are valid: a step drawn for
    // an empty list touches neither camera and adds no comparison, but still counts towards
    // maxSteps. In the second case changing and running are both empty, so a tick leaves its
    // memory alone, and only writes and power cycles alter it.
    return cases;
}

}  // namespace quon::genicam::testing
