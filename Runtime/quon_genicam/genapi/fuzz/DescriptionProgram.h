#pragma once
// A camera description built from a program of 5-byte steps, so that a fuzzer
// combines the elements the loader accepts rather than guessing XML: registers
// of every kind and of any length, formulas and doubling chains of them,
// values with access formulas, ranges and selectors, enumerations, commands,
// converters, categories listing nodes many times over, and a step that
// repeats the one before (hundreds of features sharing one formula), and
// every element the engine evaluates on a read: registers whose address is
// the sum of thousands of parts, Integers with long lists of indexed values,
// an index's pOffset, and formulas of any depth and fan-out (their first
// parse is the engine's work too). Nodes
// are named N0, N1, ...; a link names an earlier node, by its index from the
// start (below 128) or from the latest one back (128 and up), so the
// description reads no value from itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quon::genicam::testing {

struct DescriptionStep {
    enum Kind : uint8_t {
        kIntReg,
        kStringReg,      // or a Register (d & 1)
        kStructReg,
        kMaskedIntReg,
        kFloatReg,
        kSwissKnife,
        kValue,          // Integer, Float, Boolean or String over a pValue
        kEnumeration,
        kCommand,
        kConverter,
        kCategory,
        kDoublingChain,
        kRepeat,         // the step before, again
        kAddressedReg,   // a register whose address has many parts: <Address>, pAddress, pIndex, a formula
        kIndexedValue,   // an Integer picking one of many indexed values by its pIndex
        kDeepFormula,    // a knife whose formula nests parentheses to any depth, over Expressions used many times
        kKinds
    };
    uint8_t kind, a, b, c, d;
};

// The bytes of steps, for seeds.
inline std::string ProgramBytes(const std::vector<DescriptionStep>& steps)
{
    std::string bytes;
    for (const DescriptionStep& s : steps)
        bytes += std::string{char(s.kind), char(s.a), char(s.b), char(s.c), char(s.d)};
    return bytes;
}

// What a description may grow to: a quarter of a megabyte of text, loaded
// in well under a second under the sanitizers, so that an input ends within
// the fuzzer's time limit on a busy machine. (The node map's tests take the
// costly shapes to larger sizes.)
inline constexpr size_t kMostNodes = 4000;
inline constexpr size_t kMostText = size_t{256} << 10;
inline constexpr uint64_t kMostListed = 200000;
// The lengths a string register may take, from 1 byte to 4 MiB. The
// loader's longest, 16 MiB, costs the same per byte, and its calls (each up
// to half a second of CPU under the sanitizers) took an input past the
// fuzzer's time limit on a busy machine; the node map's tests read it.
inline constexpr uint64_t kStringLengths[8] = {1, 16, 256, 4096, 65536, uint64_t{1} << 20, uint64_t{2} << 20,
                                               uint64_t{4} << 20};

class DescriptionProgram {
public:
    // The description the steps of data build.
    static std::string Build(const uint8_t* data, size_t size)
    {
        DescriptionProgram program;
        DescriptionStep before{};
        bool any = false;
        for (size_t at = 0; at + 5 <= size && program.room(); at += 5) {
            const DescriptionStep step{uint8_t(data[at] % DescriptionStep::kKinds), data[at + 1], data[at + 2],
                                       data[at + 3], data[at + 4]};
            if (step.kind != DescriptionStep::kRepeat) {
                program.add(step);
                before = step;
                any = true;
                continue;
            }
            const int times = 1 + step.a + 256 * (step.b % 4);
            for (int i = 0; i < times && any && program.room(); ++i)
                program.add(before);
        }
        return program.document();
    }

private:
    bool room() const { return names_ < kMostNodes && body_.size() < kMostText; }

    std::string name(size_t index) const { return "N" + std::to_string(index); }
    // A new node's name.
    std::string next()
    {
        features_.push_back(names_);
        return name(names_++);
    }
    // An earlier node: from the start below 128, from the latest one back above.
    std::string ref(unsigned x) const
    {
        if (names_ == 0)
            return "N0";
        const size_t count = names_;
        return name(x < 128 ? x % count : count - 1 - (x - 128) % count);
    }
    static const char* access(unsigned b)
    {
        static const char* const modes[] = {"RO", "RW", "WO"};
        return modes[b % 3];
    }
    // pIsImplemented, pIsAvailable and pIsLocked as the bits of flags ask, on nodes from base.
    std::string accessLinks(unsigned flags, unsigned base) const
    {
        std::string links;
        if (flags & 1)
            links += "<pIsImplemented>" + ref(base) + "</pIsImplemented>";
        if (flags & 2)
            links += "<pIsAvailable>" + ref(base + 1) + "</pIsAvailable>";
        if (flags & 4)
            links += "<pIsLocked>" + ref(base + 2) + "</pIsLocked>";
        return links;
    }
    std::string invalidator(unsigned c) const
    {
        return c & 0x80 ? "<pInvalidator>" + ref(c & 0x7f) + "</pInvalidator>" : "";
    }
    static std::string address(unsigned a) { return "<Address>" + std::to_string(4 * a) + "</Address>"; }

    // A register of 4 or 8 bytes holding a number.
    std::string numberRegister(const std::string& kind, const DescriptionStep& s, const std::string& sign)
    {
        return "<" + kind + " Name=\"" + next() + "\">" + address(s.a) + "<Length>" + (s.b & 4 ? "8" : "4") +
               "</Length><AccessMode>" + access(s.b) + "</AccessMode><pPort>Device</pPort>" + invalidator(s.c) + sign +
               "<Endianess>BigEndian</Endianess></" + kind + ">\n";
    }

    void add(const DescriptionStep& s)
    {
        std::string& out = body_;
        switch (s.kind) {
        case DescriptionStep::kIntReg:
            out += numberRegister("IntReg", s, "<Sign>Unsigned</Sign>");
            break;
        case DescriptionStep::kStringReg: {
            const char* kind = s.d & 1 ? "Register" : "StringReg";
            out += std::string("<") + kind + " Name=\"" + next() + "\">" + address(s.a % 8) + "<Length>" +
                   std::to_string(kStringLengths[s.b % 8]) + "</Length><AccessMode>" + access(s.c) +
                   "</AccessMode><pPort>Device</pPort>" + invalidator(s.c) + "</" + kind + ">\n";
            break;
        }
        case DescriptionStep::kStructReg: {
            out += "<StructReg Comment=\"s\">" + address(s.a) + "<Length>4</Length><AccessMode>" + access(s.b) +
                   "</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>";
            for (unsigned e = 0; e <= s.c % 4; ++e)
                out += "<StructEntry Name=\"" + next() + "\"><Bit>" + std::to_string((s.d + 7 * e) % 32) + "</Bit></StructEntry>";
            out += "</StructReg>\n";
            break;
        }
        case DescriptionStep::kMaskedIntReg:
            out += "<MaskedIntReg Name=\"" + next() + "\">" + address(s.a) + "<Length>4</Length><AccessMode>" +
                   access(s.b) + "</AccessMode><pPort>Device</pPort>" + invalidator(s.c) + "<Bit>" +
                   std::to_string(s.d % 32) + "</Bit><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>\n";
            break;
        case DescriptionStep::kFloatReg:
            out += numberRegister("FloatReg", s, "");
            break;
        case DescriptionStep::kSwissKnife: {
            const char* kind = s.d & 0x80 ? "SwissKnife" : "IntSwissKnife";
            const unsigned variables = 1 + s.a % 4;
            std::string body, formula;
            for (unsigned v = 0; v < variables; ++v) {
                body += "<pVariable Name=\"V" + std::to_string(v) + "\">" + ref(v == 0 ? s.b : v == 1 ? s.c : s.d & 0x7f) +
                        "</pVariable>";
                formula += (v ? "+V" : "V") + std::to_string(v);
            }
            static const char* const tests[] = {"", ">0", "<0"};
            const char* test = tests[(s.a >> 2) % 3];
            if (*test == '<')
                formula = "0>(" + formula + ")";
            else if (*test)
                formula = "(" + formula + ")>0";
            out += std::string("<") + kind + " Name=\"" + next() + "\">" + body + "<Formula>" + formula + "</Formula></" +
                   kind + ">\n";
            break;
        }
        case DescriptionStep::kValue: {
            static const char* const kinds[] = {"Integer", "Float", "Boolean", "String"};
            const char* kind = kinds[(s.d >> 4) % 4];
            std::string body = accessLinks(s.b, s.c) + "<pValue>" + ref(s.a) + "</pValue>";
            const bool number = (s.d >> 4) % 4 < 2;
            if (number && (s.d & 1))
                body += "<pMin>" + ref(s.c + 3) + "</pMin>";
            if (number && (s.d & 2))
                body += "<pMax>" + ref(s.c + 4) + "</pMax>";
            if ((s.d >> 4) % 4 == 0 && (s.d & 4))
                body += "<pSelected>" + ref(s.a + 1) + "</pSelected>";
            if ((s.d >> 4) % 4 == 0 && (s.d & 8))
                body += "<pInc>" + ref(s.c + 5) + "</pInc>";
            out += std::string("<") + kind + " Name=\"" + next() + "\">" + body + "</" + kind + ">\n";
            break;
        }
        case DescriptionStep::kEnumeration: {
            const std::string own = next();
            std::string body;
            for (unsigned e = 0; e <= s.a; ++e)
                body += "<EnumEntry Name=\"" + own + "_" + std::to_string(e) + "\">" +
                        (s.b & 8 ? "<pIsAvailable>" + ref(s.c) + "</pIsAvailable>" : std::string()) + "<Value>" +
                        std::to_string(e) + "</Value></EnumEntry>";
            out += "<Enumeration Name=\"" + own + "\">" + accessLinks(s.b, s.c) + body + "<pValue>" + ref(s.d) +
                   "</pValue></Enumeration>\n";
            break;
        }
        case DescriptionStep::kCommand:
            out += "<Command Name=\"" + next() + "\">" + accessLinks(s.b, s.c) + "<pValue>" + ref(s.a) + "</pValue>" +
                   (s.d & 1 ? "<pCommandValue>" + ref(s.d >> 1) + "</pCommandValue>" : std::string("<CommandValue>1</CommandValue>")) +
                   "</Command>\n";
            break;
        case DescriptionStep::kConverter: {
            const char* kind = s.d & 1 ? "Converter" : "IntConverter";
            out += std::string("<") + kind + " Name=\"" + next() + "\">" + accessLinks(s.c, s.c >> 3) +
                   "<pVariable Name=\"V\">" + ref(s.a) + "</pVariable><FormulaTo>FROM-V</FormulaTo><FormulaFrom>TO+V" +
                   "</FormulaFrom><pValue>" + ref(s.b) + "</pValue></" + kind + ">\n";
            break;
        }
        case DescriptionStep::kCategory: {
            // Each of a few nodes listed many times over.
            const unsigned distinct = 1 + s.a % 8;
            const uint64_t times = std::min<uint64_t>((uint64_t{1} << (s.c % 18)) + 1024 * uint64_t{s.d}, kMostListed / distinct);
            std::string once;
            for (unsigned i = 0; i < distinct; ++i)
                once += "<pFeature>" + ref(s.b + i) + "</pFeature>";
            std::string body;
            for (uint64_t t = 0; t < times && out.size() + body.size() < kMostText; ++t)
                body += once;
            out += "<Category Name=\"" + next() + "\">" + body + "</Category>\n";
            break;
        }
        case DescriptionStep::kAddressedReg: {
            // 1 to about 16,000 <Address> elements of 0, and the parts d asks for.
            const unsigned parts = 1 + 64u * s.a + s.b;
            std::string place = address(s.c % 8);
            for (unsigned p = 1; p < parts && out.size() + place.size() < kMostText; ++p)
                place += "<Address>0</Address>";
            if (s.d & 1)
                place += "<pAddress>" + ref(s.c) + "</pAddress>";
            if (s.d & 2)
                place += "<pIndex Offset=\"4\">" + ref(s.c + 1) + "</pIndex>";
            else if (s.d & 4)
                place += "<pIndex pOffset=\"" + ref(s.c + 2) + "\">" + ref(s.c + 1) + "</pIndex>";
            if (s.d & 8)
                place += "<IntSwissKnife Name=\"A" + std::to_string(names_) + "\"><pVariable Name=\"V\">" + ref(s.c + 3) +
                         "</pVariable><Formula>V&amp;0</Formula></IntSwissKnife>";
            const std::string kind = s.d & 16 ? "StringReg" : "IntReg";
            out += "<" + kind + " Name=\"" + next() + "\">" + place + "<Length>4</Length><AccessMode>" + access(s.d >> 5) +
                   "</AccessMode><pPort>Device</pPort>" + (kind == "IntReg" ? "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>" : "") +
                   "</" + kind + ">\n";
            break;
        }
        case DescriptionStep::kIndexedValue: {
            // 1 to about 16,000 indexed values, constants or links (d & 1), none matching when d & 2.
            const unsigned values = 1 + 64u * s.b + s.c;
            std::string body = "<pIndex>" + ref(s.a) + "</pIndex>";
            for (unsigned v = 0; v < values && out.size() + body.size() < kMostText; ++v) {
                const std::string index = std::to_string(s.d & 2 ? 1000000 + v : v);
                body += s.d & 1 ? "<pValueIndexed Index=\"" + index + "\">" + ref(s.a + 1 + v % 4) + "</pValueIndexed>"
                                : "<ValueIndexed Index=\"" + index + "\">" + std::to_string(v) + "</ValueIndexed>";
            }
            out += "<Integer Name=\"" + next() + "\">" + body + "<ValueDefault>1</ValueDefault></Integer>\n";
            break;
        }
        case DescriptionStep::kDeepFormula: {
            // ((..(E+V0)..)) nested up to 16,383 deep, E an Expression of up
            // to 4,096 nested pairs used up to 16 times, and a sum of as many
            // knives of it after it.
            const unsigned depth = (1u << (s.a % 15)) - 1;
            const unsigned expressionDepth = (1u << (s.b % 13)) - 1;
            const unsigned uses = 1 + s.c % 16;
            std::string expression = std::string(expressionDepth, '(') + "V0" + std::string(expressionDepth, ')');
            std::string formula = std::string(depth, '(') + "V0";
            for (unsigned u = 0; u < uses; ++u)
                formula += "+E";
            formula += std::string(depth, ')');
            const unsigned knives = 1 + s.d % 8;
            std::string sum;
            for (unsigned k = 0; k < knives; ++k) {
                const std::string own = next();
                out += "<IntSwissKnife Name=\"" + own + "\"><pVariable Name=\"V0\">" + ref(s.d >> 3) +
                       "</pVariable><Expression Name=\"E\">" + expression + "</Expression><Formula>" + formula +
                       "</Formula></IntSwissKnife>\n";
                sum += (k ? "+K" : "K") + std::to_string(k);
                if (k + 1 == knives) {
                    std::string variables;
                    for (unsigned v = 0; v < knives; ++v)
                        variables += "<pVariable Name=\"K" + std::to_string(v) + "\">" + name(names_ - knives + v) +
                                     "</pVariable>";
                    out += "<IntSwissKnife Name=\"" + next() + "\">" + variables + "<Formula>" + sum +
                           "</Formula></IntSwissKnife>\n";
                }
            }
            break;
        }
        case DescriptionStep::kDoublingChain: {
            // N(k) .. N(k+depth-1), each the sum of the one before twice, over an earlier node.
            const unsigned depth = 1 + s.a % 20;
            std::string below = ref(s.b);
            for (unsigned i = 0; i < depth; ++i) {
                const std::string own = next();
                out += "<IntSwissKnife Name=\"" + own + "\"><pVariable Name=\"A\">" + below +
                       "</pVariable><pVariable Name=\"B\">" + below + "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
                below = own;
            }
            break;
        }
        default:
            break;
        }
    }

    std::string document() const
    {
        // The root lists every node once.
        std::string root;
        for (size_t feature : features_)
            root += "<pFeature>" + name(feature) + "</pFeature>";
        return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\" StandardNameSpace=\"None\" "
               "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
               "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"00000000-0000-0000-0000-000000000031\" "
               "VersionGuid=\"00000000-0000-0000-0000-000000000032\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
               "<Category Name=\"Root\" NameSpace=\"Standard\">" + root + "</Category>\n" + body_ +
               "<Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    }

    size_t names_ = 0;
    std::vector<size_t> features_;
    std::string body_;
};

}  // namespace quon::genicam::testing
