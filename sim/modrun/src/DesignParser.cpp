/*
 * Turns the JSON text of a design document into a checked DesignDocument, or into one error text
 * that names the offending field by its path. parseDesignDocument lets JsonCpp build the tree and
 * hands the root to a Builder, which fills the document section by section. Sections follow their
 * dependencies: DMAs look up modules, events look up registers, and the user infos count the DMAs.
 * Each JSON object is wrapped in an Object that remembers the keys asked for, so rejectUnknown has
 * to come after the last read. A broken rule throws ParseError, which parseDesignDocument turns
 * into the result's error.
 */
#include "DesignParser.h"

#include "ParameterStore.h"

#include "NeverDestroyed.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quon::sim::modrun {
namespace {

using quon::templates::NeverDestroyed;

// Marks faults in the document's content, so that parseDesignDocument can tell them from
// exceptions of the JSON reader and word the error accordingly.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being [[noreturn]], it lets callers use a value right after the check that guards it, and lets
// accessFrom and readPattern end without a return. The path leads the message, as in
// "dmas[0].width: expected an integer from 1 to 65536".
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw ParseError(where + ": " + what);
}

// Key "name" under "processes[1]" gives "processes[1].name"; at the root, whose path is empty, the
// key stands alone without a leading dot.
std::string child(const std::string& path, const std::string& key)
{
    return path.empty() ? key : path + "." + key;
}

std::string element(const std::string& path, Json::ArrayIndex i)
{
    return path + "[" + std::to_string(i) + "]";
}

// Integers may be written as JSON numbers or as "0x..." texts (item ids and
// register numbers read better in hexadecimal).
std::optional<int64_t> asInteger(const Json::Value& v)
{
    // JsonCpp also counts a real number without a fraction as an integer, so 8.0 passes here as 8
    // while 8.5 does not.
    if (v.isInt64())
        return v.asInt64();
    if (v.isUInt64() && v.asUInt64() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(v.asUInt64());
    if (v.isString()) {
        const std::string s = v.asString();
        // A prefix of two characters and at most 16 digits, so the shifts below cannot push bits
        // out of the 64-bit accumulator. "0x" alone is refused, and so is a decimal text such as
        // "12".
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && s.size() <= 18) {
            uint64_t r = 0;
            for (size_t i = 2; i < s.size(); ++i) {
                const char c = s[i];
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0)
                    return std::nullopt;
                // Each new digit moves the earlier ones up by four bits: "0x1F" gives 1 first,
                // then 16 + 15 = 31.
                r = (r << 4) | uint64_t(d);
            }
            // The result is signed, so a text above 0x7FFFFFFFFFFFFFFF gives nothing; larger
            // unsigned values get through typedValue only as JSON numbers.
            if (r <= uint64_t(std::numeric_limits<int64_t>::max()))
                return int64_t(r);
        }
    }
    return std::nullopt;
}

// One JSON object with the path it was found under; refuses keys it was not
// asked about, so that a misspelt field is reported instead of ignored.
class Object {
public:
    // Holds a reference to the JSON value, which must outlive the Object; the tree in
    // parseDesignDocument lasts for the whole read. Refusing other kinds of value here lets the
    // accessors look up members without testing again.
    Object(const Json::Value& v, std::string path) : v_(v), path_(std::move(path))
    {
        if (!v_.isObject())
            fail(path_.empty() ? "document" : path_, "expected an object");
    }

    // Asking marks the key as known even when it is absent, and the other accessors all come
    // through here. An optional field must therefore be asked for before rejectUnknown runs, or a
    // document that has it is refused.
    bool has(const char* key) const
    {
        used_.insert(key);
        return v_.isMember(key);
    }

    const Json::Value& get(const char* key) const
    {
        if (!has(key))
            fail(child(path_, key), "required field is missing");
        return v_[key];
    }

    std::string where(const char* key) const { return child(path_, key); }

    std::string text(const char* key) const
    {
        const Json::Value& v = get(key);
        if (!v.isString())
            fail(where(key), "expected a text");
        return v.asString();
    }
    std::string text(const char* key, const std::string& fallback) const { return has(key) ? text(key) : fallback; }

    int64_t integer(const char* key, int64_t lo, int64_t hi) const
    {
        auto r = asInteger(get(key));
        if (!r || *r < lo || *r > hi)
            fail(where(key), "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
        return *r;
    }
    // The fallback is returned without a range check. readDmas relies on this for "process" in a
    // design without processes, where hi is -1 and the fallback is 0.
    int64_t integer(const char* key, int64_t lo, int64_t hi, int64_t fallback) const
    {
        return has(key) ? integer(key, lo, hi) : fallback;
    }

    double number(const char* key, double lo, double hi, double fallback) const
    {
        if (!has(key))
            return fallback;
        const Json::Value& v = v_[key];
        // isNumeric has to be tested first, because asDouble throws on a text or list, and that
        // exception would be reported as invalid JSON without the field's path.
        if (!v.isNumeric() || !std::isfinite(v.asDouble()) || v.asDouble() < lo || v.asDouble() > hi)
            fail(where(key), "expected a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return v.asDouble();
    }

    bool boolean(const char* key, bool fallback) const
    {
        if (!has(key))
            return fallback;
        if (!v_[key].isBool())
            fail(where(key), "expected true or false");
        return v_[key].asBool();
    }

    const Json::Value& array(const char* key, bool required = false) const
    {
        // The caller gets a reference, so the list that stands in for an absent field has to
        // outlive the call. Loops over optional sections then simply run zero times.
        static const NeverDestroyed<Json::Value> empty{Json::arrayValue};
        if (!required && !has(key))
            return *empty;
        const Json::Value& v = get(key);
        if (!v.isArray())
            fail(where(key), "expected a list");
        return v;
    }

    void rejectUnknown() const
    {
        for (const auto& name : v_.getMemberNames())
            if (!used_.count(name))
                fail(child(path_, name), "unknown field");
    }

private:
    const Json::Value& v_;
    std::string path_;
    // Mutable because the accessors are const for their callers and yet have to record the key.
    mutable std::set<std::string> used_;
};

// Writing the version as a list keeps [2, 10] apart from [2, 1], which a single decimal number
// could not. Both parts stay within 16 bits, so the casts to int32_t in Builder::read cannot
// overflow.
std::pair<uint32_t, uint32_t> versionPair(const Object& o, const char* key)
{
    const Json::Value& v = o.array(key, true);
    if (v.size() != 2)
        fail(o.where(key), "expected [major, minor]");
    uint32_t parts[2];
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        auto n = asInteger(v[i]);
        if (!n || *n < 0 || *n > 0xFFFF)
            fail(element(o.where(key), i), "expected an integer from 0 to 65535");
        parts[i] = uint32_t(*n);
    }
    return {parts[0], parts[1]};
}

ValueType valueTypeFrom(const std::string& s, const std::string& where)
{
    static const NeverDestroyed<std::map<std::string, ValueType>> names{{
        {"int32", ValueType::Int32},   {"uint32", ValueType::UInt32}, {"int64", ValueType::Int64},
        {"uint64", ValueType::UInt64}, {"double", ValueType::Double}, {"string", ValueType::String}}};
    auto it = names->find(s);
    if (it == names->end())
        fail(where, "expected one of int32, uint32, int64, uint64, double, string");
    return it->second;
}

Access accessFrom(const std::string& s, const std::string& where)
{
    if (s == "r")
        return Access::Read;
    if (s == "w")
        return Access::Write;
    if (s == "rw")
        return Access::ReadWrite;
    fail(where, "expected r, w or rw");
}

// A value of the parameter's type; integers must fit the type exactly.
Value typedValue(const Json::Value& v, ValueType type, const std::string& where)
{
    // The type alone decides which alternative the Value holds: std::string, double, uint64_t for
    // UInt64, and int64_t for the other integer types, UInt32 included. lessThan depends on the
    // limits and the default of one parameter holding the same alternative.
    switch (type) {
    case ValueType::String:
        if (!v.isString())
            fail(where, "expected a text");
        return v.asString();
    case ValueType::Double:
        if (!v.isNumeric() || !std::isfinite(v.asDouble()))
            fail(where, "expected a number");
        return v.asDouble();
    case ValueType::UInt64:
        // JSON numbers are taken here over the full unsigned range, because asInteger stops at
        // 2^63 - 1. It is left with the "0x" texts, and negative numbers end in the error.
        if (v.isUInt64())
            return v.asUInt64();
        if (auto n = asInteger(v); n && *n >= 0)
            return uint64_t(*n);
        fail(where, "expected an unsigned 64-bit integer");
    default: {
        auto n = asInteger(v);
        // The bounds keep a value from being wrapped into range: for UInt32, 4294967295 is
        // accepted and 4294967296 is refused instead of turning into 0.
        const int64_t lo = type == ValueType::Int32 ? INT32_MIN : type == ValueType::UInt32 ? 0 : INT64_MIN;
        const int64_t hi = type == ValueType::Int32 ? INT32_MAX : type == ValueType::UInt32 ? UINT32_MAX : INT64_MAX;
        if (!n || *n < lo || *n > hi)
            fail(where, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
        return *n;
    }
    }
}

// Compares integers as integers, because through double 2^53 and 2^53 + 1 would look equal. Two
// texts have no order here and give false.
bool lessThan(const Value& a, const Value& b)
{
    if (std::holds_alternative<double>(a) || std::holds_alternative<double>(b)) {
        auto d = [](const Value& v) {
            return std::visit([](auto x) -> double {
                if constexpr (std::is_arithmetic_v<decltype(x)>)
                    return double(x);
                else
                    return 0;
            }, v);
        };
        return d(a) < d(b);
    }
    // Only the first operand is tested; std::get throws if the second holds another alternative,
    // so both values must come from typedValue with the same type.
    if (std::holds_alternative<uint64_t>(a))
        return std::get<uint64_t>(a) < std::get<uint64_t>(b);
    if (std::holds_alternative<int64_t>(a))
        return std::get<int64_t>(a) < std::get<int64_t>(b);
    return false;
}

FrameSetting frameSettingFrom(const std::string& s, const std::string& where)
{
    static const NeverDestroyed<std::map<std::string, FrameSetting>> names{{
        {"width", FrameSetting::Width},
        {"height", FrameSetting::Height},
        {"bitsPerComponent", FrameSetting::BitsPerComponent},
        {"components", FrameSetting::Components},
        {"pattern", FrameSetting::Pattern},
        {"frameRateHz", FrameSetting::FrameRateHz},
        {"triggered", FrameSetting::Triggered},
        {"source", FrameSetting::Source},
        {"xOffset", FrameSetting::XOffset},
        {"yOffset", FrameSetting::YOffset},
        {"outputSelect", FrameSetting::OutputSelect},
        {"shift", FrameSetting::Shift},
        {"patternX", FrameSetting::PatternX},
        {"patternY", FrameSetting::PatternY},
        {"patternOffset", FrameSetting::PatternOffset},
        {"roll", FrameSetting::Roll},
        {"lineBlocks", FrameSetting::LineBlocks},
        {"frameLines", FrameSetting::FrameLines},
        {"clockMode", FrameSetting::ClockMode},
        {"activePixels", FrameSetting::ActivePixels},
        {"sequenceTicks", FrameSetting::SequenceTicks}}};
    auto it = names->find(s);
    // The error text repeats the names of the table by hand, so a setting added above has to be
    // added here as well.
    if (it == names->end())
        fail(where, "expected width, height, bitsPerComponent, components, pattern, frameRateHz, triggered or "
                    "one of the simulator's settings (source, xOffset, yOffset, outputSelect, shift, patternX, "
                    "patternY, patternOffset, roll, lineBlocks, frameLines, clockMode, activePixels, sequenceTicks)");
    return it->second;
}

int32_t platformFrom(const std::string& s, const std::string& where)
{
    static const NeverDestroyed<std::map<std::string, int32_t>> names{{
        {"Windows/IA32", 0},    {"Linux/IA32", 1},    {"QNX/IA32", 2},        {"Darwin/IA32", 4},
        {"Windows/AMD64", 0x200}, {"Linux/AMD64", 0x201}, {"Darwin/AMD64", 0x204}}};
    // The match is exact, including upper and lower case: "Linux/AMD64" is known, "linux/amd64" is
    // refused.
    auto it = names->find(s);
    if (it == names->end())
        fail(where, "unknown platform");
    return it->second;
}

// Fills the referenced document in place. When a rule fails midway the document stays half filled,
// so it must not be used after an exception; parseDesignDocument hands it out only once read has
// returned.
class Builder {
public:
    explicit Builder(DesignDocument& d) : d_(d) {}

    void read(const Json::Value& root)
    {
        Object o(root, "");
        // Checked before the other fields, so that a document in another format is refused for its
        // format and not for some field it lacks.
        const std::string format = o.text("format");
        if (format != "quon-sim-design/1")
            fail("format", "expected \"quon-sim-design/1\"");
        const std::string kind = o.text("kind", "applet");
        if (kind == "applet")
            d_.kind = DesignKind::Applet;
        else if (kind == "firmware")
            d_.kind = DesignKind::Firmware;
        else if (kind == "bootstrap")
            d_.kind = DesignKind::Bootstrap;
        else
            fail("kind", "expected applet, firmware or bootstrap");
        d_.designId = boundedText(o, "designId");
        d_.bitstreamId = boundedText(o, "bitstreamId");
        d_.name = o.text("name");
        if (d_.name.empty())
            fail("name", "must not be empty");
        if (o.has("designVersion")) {
            auto v = versionPair(o, "designVersion");
            d_.designVersion = int32_t(v.first);
            d_.designRevision = int32_t(v.second);
        }
        d_.runtimeVersion = o.text("runtimeVersion", "");
        if (o.has("requiredFixedVersion"))
            d_.requiredFixedVersion = versionPair(o, "requiredFixedVersion");
        if (o.has("firmwareVersion"))
            d_.firmwareVersion = versionPair(o, "firmwareVersion");
        // findFirmwareDesign selects such designs by this version, so one without it could never
        // be found.
        if (d_.kind != DesignKind::Applet && !d_.firmwareVersion)
            fail("firmwareVersion", "required for firmware and bootstrap designs");
        const Json::Value& platforms = o.array("platforms");
        for (Json::ArrayIndex i = 0; i < platforms.size(); ++i) {
            if (!platforms[i].isString())
                fail(element("platforms", i), "expected a text");
            d_.platforms.push_back(platformFrom(platforms[i].asString(), element("platforms", i)));
        }
        d_.operatorDir = o.text("operatorDir", "");
        // Refuses a leading '/' and two adjacent dots anywhere in the text, even inside a name
        // such as "a..b". An empty text is allowed and means that no folder is given.
        if (d_.operatorDir.find("..") != std::string::npos || (!d_.operatorDir.empty() && d_.operatorDir[0] == '/'))
            fail("operatorDir", "expected a folder inside the installation");
        d_.ports = uint32_t(o.integer("ports", 0, 64, 1));
        d_.isColor = o.boolean("isColor", false);
        d_.isArea = o.boolean("isArea", true);

        // bitstreamId must be set by now, as it is the default id of each configuration. Moving a
        // section ahead of one it looks up would make valid names be refused as missing.
        readConfigs(o.array("configurations"));
        readRegisters(o.array("registers"));
        readProcesses(o.array("processes"));
        readDmas(o.array("dmas"));
        readEvents(o.array("events"));
        readItems(o.array("items"));
        buildUserInfos(o.array("userInfos"));
        o.rejectUnknown();
        // Parameters can drive a DMA's frame settings, so DMA fields that pass on their own may
        // still combine badly with the parameters' defaults. The store works out the resulting
        // frame values, which needs the complete lists of parameters and DMAs.
        const ParameterStore defaults(d_);
        for (uint32_t i = 0; i < d_.dmas.size(); ++i)
            if (!ParameterStore::valid(defaults.frameValues(i)))
                fail(element("dmas", i), "the frame settings that the defaults give are not valid");
    }

private:
    static std::string boundedText(const Object& o, const char* key)
    {
        std::string s = o.text(key);
        // size() counts bytes, so a UTF-8 text with letters outside ASCII reaches the limit with
        // fewer than 63 characters.
        if (s.empty() || s.size() > 63)
            fail(o.where(key), "expected a text of 1 to 63 characters");
        return s;
    }

    void readConfigs(const Json::Value& list)
    {
        // Index and board type together must be unique, which leaves findConfig at most one match.
        // The same index may serve two boards: (0, 5) and (0, 6) can stand side by side.
        std::set<std::pair<uint32_t, int32_t>> seen;
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Object o(list[i], element("configurations", i));
            ConfigDef c;
            c.index = uint32_t(o.integer("index", 0, 255));
            c.boardType = int32_t(o.integer("boardType", 1, INT32_MAX));
            c.id = o.text("id", d_.bitstreamId);
            if (c.id.size() > 63)
                fail(o.where("id"), "expected at most 63 characters");
            c.data = o.text("data", "");
            if (!seen.insert({c.index, c.boardType}).second)
                fail(o.where("index"), "a configuration for this index and board type exists already");
            o.rejectUnknown();
            d_.configs.push_back(std::move(c));
        }
    }

    void readRegisters(const Json::Value& list)
    {
        // Events may refer to a register by name, so names must be unique. Numbers may repeat, and
        // findRegisterByNumber then gives the first.
        std::set<std::string> names;
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Object o(list[i], element("registers", i));
            RegisterDef r;
            r.name = o.text("name");
            // Register number 0 reads as "no such register" to the callers.
            r.number = uint32_t(o.integer("number", 1, 0xFFFFF));
            r.width = uint32_t(o.integer("width", 1, 64, 32));
            r.bitPos = uint32_t(o.integer("bitPos", 0, 63, 0));
            // The conditional yields a temporary in both cases, and binding it to a const
            // reference keeps it alive to the end of the loop body.
            const Json::Value& init = o.has("initialValue") ? o.get("initialValue") : Json::Value(0);
            r.initialValue = std::get<uint64_t>(typedValue(init, ValueType::UInt64, o.where("initialValue")));
            // The width is tested first because shifting a 64-bit value by 64 is undefined. With
            // width 8, 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and is refused.
            if (r.width < 64 && (r.initialValue >> r.width) != 0)
                fail(o.where("initialValue"), "does not fit the register's width");
            const std::string dir = o.text("direction", "rw");
            // An unknown text becomes ReadWrite for the moment; the check that follows refuses it
            // before the register is stored.
            r.direction = dir == "r" ? RegisterDirection::Read : dir == "w" ? RegisterDirection::Write : RegisterDirection::ReadWrite;
            if (dir != "r" && dir != "w" && dir != "rw")
                fail(o.where("direction"), "expected r, w or rw");
            if (r.name.empty() || !names.insert(r.name).second)
                fail(o.where("name"), "expected a unique, non-empty register name");
            o.rejectUnknown();
            d_.registers.push_back(std::move(r));
        }
    }

    void readProcesses(const Json::Value& list)
    {
        // Covers the whole design, because joining with '_' can make different paths equal:
        // process "A" with module "B_C" and process "A_B" with module "C" both give
        // "Device1_A_B_C". findParameter needs one match for a full name.
        std::set<std::string> fullNames;
        for (Json::ArrayIndex p = 0; p < list.size(); ++p) {
            Object o(list[p], element("processes", p));
            ProcessDef proc;
            proc.name = o.text("name");
            proc.clockMHz = o.number("clockMHz", 0, 10000, 125);
            const Json::Value& modules = o.array("modules");
            for (Json::ArrayIndex m = 0; m < modules.size(); ++m) {
                Object mo(modules[m], element(o.where("modules"), m));
                ModuleDef mod;
                mod.name = mo.text("name");
                mod.type = mo.text("type", "");
                mod.dllName = mo.text("dll", "");
                mod.process = p;
                mod.fullName = "Device1_" + proc.name + "_" + mod.name;
                mod.decoratedName = (mod.type.empty() ? std::string("Module") : mod.type) + ":" + mod.fullName;
                mod.typeCode = moduleTypeCode(mod.type);
                // The module is appended only after its parameters are read, so the present size
                // is the index it will get. Nothing else may be added to d_.modules in between.
                const uint32_t moduleIndex = uint32_t(d_.modules.size());
                const Json::Value& params = mo.array("parameters");
                for (Json::ArrayIndex k = 0; k < params.size(); ++k) {
                    ParameterDef def = readParameter(params[k], element(mo.where("parameters"), k));
                    def.process = p;
                    def.module = moduleIndex;
                    def.fullName = mod.fullName + "_" + def.name;
                    def.hierName = "Device1/" + proc.name + "/" + mod.name + "/" + def.name;
                    if (!fullNames.insert(def.fullName).second)
                        fail(element(mo.where("parameters"), k), "parameter " + def.fullName + " exists already");
                    // Taken before the append, so the size is the index of the parameter about to
                    // be stored; swapping the two lines would shift the index by one.
                    mod.parameters.push_back(uint32_t(d_.parameters.size()));
                    d_.parameters.push_back(std::move(def));
                }
                mo.rejectUnknown();
                proc.modules.push_back(moduleIndex);
                d_.modules.push_back(std::move(mod));
            }
            o.rejectUnknown();
            d_.processes.push_back(std::move(proc));
        }
    }

    // Numbers the distinct types from 1 in order of first appearance across all processes: "A",
    // "B", "A" give 1, 2, 1. An empty type counts as a type too. A new type placed early in a
    // document therefore shifts the codes of those after it.
    int32_t moduleTypeCode(const std::string& type)
    {
        for (size_t i = 0; i < moduleTypes_.size(); ++i)
            if (moduleTypes_[i] == type)
                return int32_t(i + 1);
        moduleTypes_.push_back(type);
        return int32_t(moduleTypes_.size());
    }

    // Reads what the parameter's own JSON object holds; readProcesses adds the process, the module
    // and the joined names, which depend on where the parameter stands. The limits are read before
    // the default, which may fall back on min.
    ParameterDef readParameter(const Json::Value& v, const std::string& where)
    {
        Object o(v, where);
        ParameterDef def;
        def.name = o.text("name");
        if (def.name.empty())
            fail(o.where("name"), "must not be empty");
        def.type = valueTypeFrom(o.text("type"), o.where("type"));
        def.access = accessFrom(o.text("access", "rw"), o.where("access"));
        const bool numeric = def.type != ValueType::String;
        if (o.has("min")) {
            if (!numeric)
                fail(o.where("min"), "limits need a numeric type");
            def.min = typedValue(o.get("min"), def.type, o.where("min"));
        }
        if (o.has("max")) {
            if (!numeric)
                fail(o.where("max"), "limits need a numeric type");
            def.max = typedValue(o.get("max"), def.type, o.where("max"));
        }
        // Equal limits are allowed and leave a single possible value.
        if (def.min && def.max && lessThan(*def.max, *def.min))
            fail(o.where("max"), "is below min");
        // Without a "default", a text starts empty and a number starts at min, or at 0 when there
        // is no min.
        if (o.has("default"))
            def.defaultValue = typedValue(o.get("default"), def.type, o.where("default"));
        else if (!numeric)
            def.defaultValue = std::string();
        else if (def.min)
            def.defaultValue = *def.min;
        else
            def.defaultValue = typedValue(Json::Value(0), def.type, o.where("default"));
        // Derived defaults are checked too: with max -5 and neither min nor default given, the
        // derived 0 lies above max and the parameter is refused.
        if ((def.min && lessThan(def.defaultValue, *def.min)) || (def.max && lessThan(*def.max, def.defaultValue)))
            fail(o.where("default"), "outside the limits");
        if (o.has("frame")) {
            Object f(o.get("frame"), o.where("frame"));
            FrameRole role;
            // Whether the design has this DMA cannot be told yet, because DMAs are read after the
            // processes; readDmas checks it at its end.
            role.dma = uint32_t(f.integer("dma", 0, 7, 0));
            role.setting = frameSettingFrom(f.text("setting"), f.where("setting"));
            role.perComponent = f.boolean("perComponent", false);
            role.invert = f.boolean("invert", false);
            if (role.invert && role.setting != FrameSetting::Triggered)
                fail(f.where("invert"), "only the triggered setting can be inverted");
            const Json::Value& map = f.array("map");
            if (!map.empty() && role.setting != FrameSetting::OutputSelect)
                fail(f.where("map"), "only the output select has a map");
            for (Json::ArrayIndex i = 0; i < map.size(); ++i) {
                const auto bits = asInteger(map[i]);
                if (!bits || *bits < 8 || *bits > 16 || *bits % 2 != 0)
                    fail(element(f.where("map"), i), "expected bits 8, 10, 12, 14 or 16");
                role.map.push_back(uint32_t(*bits));
            }
            f.rejectUnknown();
            if (!numeric)
                fail(o.where("frame"), "frame settings need a numeric type");
            def.frame = role;
        }
        o.rejectUnknown();
        return def;
    }

    void readDmas(const Json::Value& list)
    {
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Object o(list[i], element("dmas", i));
            DmaDef dma;
            // The index may be left out and is then the position in the list. A written index has
            // to equal the position, so d_.dmas can be addressed directly by channel number.
            dma.index = uint32_t(o.integer("index", 0, 7, i));
            if (dma.index != i)
                fail(o.where("index"), "DMA channels must be listed in order from 0");
            dma.process = uint32_t(o.integer("process", 0, int64_t(d_.processes.size()) - 1, 0));
            if (o.has("module")) {
                const std::string name = o.text("module");
                if (d_.processes.empty())
                    fail(o.where("module"), "the design has no processes");
                bool found = false;
                // Only the DMA's own process is searched, since another process may use the same
                // module name. The link is stored on both sides: the DMA keeps the module's index
                // and the module lists the channel.
                for (uint32_t m : d_.processes[dma.process].modules)
                    if (d_.modules[m].name == name) {
                        dma.module = m;
                        d_.modules[m].channels.push_back(dma.index);
                        found = true;
                    }
                if (!found)
                    fail(o.where("module"), "no module " + name + " in the DMA's process");
            }
            dma.width = uint32_t(o.integer("width", 1, 65536));
            dma.height = uint32_t(o.integer("height", 1, 65536));
            dma.bitsPerComponent = uint32_t(o.integer("bitsPerComponent", 8, 16, 8));
            // Together with the range above, the test for even numbers leaves just the five depths
            // named in the message.
            if (dma.bitsPerComponent % 2 != 0)
                fail(o.where("bitsPerComponent"), "expected 8, 10, 12, 14 or 16");
            const std::string fmt = o.text("format", "gray");
            if (fmt == "gray")
                dma.components = 1;
            else if (fmt == "rgb")
                dma.components = 3;
            else
                fail(o.where("format"), "expected gray or rgb");
            dma.pattern = readPattern(o);
            dma.frameRateHz = o.number("frameRateHz", 0, 1e6, 0);
            dma.triggered = o.boolean("triggered", false);
            dma.camChannel = uint32_t(o.integer("camChannel", 0, 63, 0));
            dma.cameraFed = o.boolean("cameraFed", false);
            o.rejectUnknown();
            d_.dmas.push_back(dma);
        }
        // The check put off by readParameter. In a design with two DMAs a parameter that drives
        // DMA 2 is refused, and in a design without DMAs no parameter may have a frame role.
        for (const ParameterDef& p : d_.parameters)
            if (p.frame && p.frame->dma >= d_.dmas.size())
                fail("parameter " + p.fullName, "drives DMA " + std::to_string(p.frame->dma) + ", which the design does not have");
    }

    static uint32_t readPattern(const Object& o)
    {
        if (!o.has("pattern"))
            return 0;
        const Json::Value& v = o.get("pattern");
        // An unknown name is not refused at once, because the text may still be a "0x" number:
        // "0x1" gives 1, while "stripes" goes on to the error.
        if (v.isString())
            if (auto p = patternFromName(v.asString()))
                return *p;
        if (auto n = asInteger(v); n && *n >= 0 && *n <= 255)
            return uint32_t(*n);
        fail(o.where("pattern"), "expected a pattern name (movingRamp, frameNumber) or number");
    }

    void readEvents(const Json::Value& list)
    {
        // The members that earlier events have taken, by group; it lets clashes be found whatever
        // the order of the list.
        std::map<uint8_t, std::set<uint8_t>> members;
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Object o(list[i], element("events", i));
            EventDef e;
            e.name = o.text("name");
            e.kind = uint32_t(o.integer("kind", 0, 0xFFFF, 1));
            e.group = uint8_t(o.integer("group", 0, 63));
            const Json::Value& member = o.has("member") ? o.get("member") : Json::Value("sole");
            // "sole" is stored as 255, which no index can collide with, as those end at 15.
            if (member.isString() && member.asString() == "sole")
                e.member = kSoleMember;
            else if (auto n = asInteger(member); n && *n >= 0 && *n <= 15)
                e.member = uint8_t(*n);
            else
                fail(o.where("member"), "expected \"sole\" or an index from 0 to 15");
            const Json::Value& payload = o.has("payload") ? o.get("payload") : Json::Value(0);
            // A count ends at 254 because 255 is the code for variable length.
            if (payload.isString() && payload.asString() == "variable")
                e.payloadWords = kVariablePayload;
            else if (auto n = asInteger(payload); n && *n >= 0 && *n <= 254)
                e.payloadWords = uint8_t(*n);
            else
                fail(o.where("payload"), "expected \"variable\" or a word count from 0 to 254");
            if (o.has("enableRegister")) {
                const Json::Value& reg = o.get("enableRegister");
                // A text that reads as a "0x" number is taken as the register's number, so a
                // register whose name looks like one cannot be named here. Other texts have to
                // match a register, whereas a number is stored without looking it up.
                if (reg.isString() && !asInteger(reg)) {
                    const RegisterDef* r = d_.findRegister(reg.asString());
                    if (!r)
                        fail(o.where("enableRegister"), "no register " + reg.asString());
                    e.enableRegister = r->number;
                } else {
                    e.enableRegister = uint32_t(o.integer("enableRegister", 0, 0xFFFFF));
                }
            }
            // A sole member owns its group; members of a group are distinct.
            auto& group = members[e.group];
            // Refused are an event in a group that has a sole member, a sole member in a group
            // already in use, and an index taken twice. insert runs last, so it records the member
            // only if the first two tests pass. Members 0 and 1 may share group 3, but a "sole"
            // event after them is refused.
            if (group.count(kSoleMember) || (e.member == kSoleMember && !group.empty()) || !group.insert(e.member).second)
                fail(o.where("member"), "clashes with another event of group " + std::to_string(e.group));
            o.rejectUnknown();
            d_.events.push_back(std::move(e));
        }
        // Needs a limit of its own, because 64 groups with up to 16 members each would allow 1024
        // events.
        if (d_.events.size() > 64)
            fail("events", "at most 64 events");
    }

    void readItems(const Json::Value& list)
    {
        // Unique ids leave findItem at most one match.
        std::set<uint32_t> ids;
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Object o(list[i], element("items", i));
            ItemDef item;
            item.id = uint32_t(o.integer("id", 1, UINT32_MAX));
            item.name = o.text("name", "");
            item.data = o.text("data", "");
            if (!ids.insert(item.id).second)
                fail(o.where("id"), "duplicate item id");
            o.rejectUnknown();
            d_.items.push_back(std::move(item));
        }
    }

    // The type set here makes UserInfo::data() hand out the text; the words stay empty.
    void addUserInfo(std::string name, std::string text)
    {
        UserInfo u;
        u.name = std::move(name);
        u.type = UserInfo::kText;
        u.text = std::move(text);
        d_.userInfos.push_back(std::move(u));
    }

    // The argument's type picks this overload, which is why callers spell out
    // std::vector<uint32_t>. With kNumber, data() points at the words, which live as long as the
    // document's entry.
    void addUserInfo(std::string name, std::vector<uint32_t> words)
    {
        UserInfo u;
        u.name = std::move(name);
        u.type = UserInfo::kNumber;
        u.words = std::move(words);
        d_.userInfos.push_back(std::move(u));
    }

    // The well-known user infos come from the design's own fields, so that a
    // document cannot contradict itself; further ones are listed explicitly.
    void buildUserInfos(const Json::Value& list)
    {
        addUserInfo("__HAP_ID__", d_.designId);
        addUserInfo(":0HAP_MULTI_DATA_ID__", d_.bitstreamId);
        addUserInfo("DESIGN_NAME", d_.name);
        addUserInfo("NR_OF_DMAS", std::vector<uint32_t>{uint32_t(d_.dmas.size())});
        addUserInfo("NR_OF_PORTS", std::vector<uint32_t>{d_.ports});
        addUserInfo("IS_COLOR", std::vector<uint32_t>{d_.isColor ? 1u : 0u});
        addUserInfo("IS_AREA", std::vector<uint32_t>{d_.isArea ? 1u : 0u});
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Object o(list[i], element("userInfos", i));
            const std::string name = o.text("name");
            // Finds the names added above as well as earlier entries of the list, so neither kind
            // can be given twice.
            if (name.empty() || d_.findUserInfo(name))
                fail(o.where("name"), "expected a unique, non-empty name (the design's own fields give " + name + ")");
            const bool hasText = o.has("text"), hasNumbers = o.has("numbers");
            // Equal flags mean that both fields are present or that neither is.
            if (hasText == hasNumbers)
                fail(element("userInfos", i), "expected exactly one of text or numbers");
            if (hasText) {
                addUserInfo(name, o.text("text"));
            } else {
                const Json::Value& numbers = o.array("numbers", true);
                if (numbers.empty())
                    fail(o.where("numbers"), "expected at least one number");
                std::vector<uint32_t> words;
                for (Json::ArrayIndex k = 0; k < numbers.size(); ++k) {
                    auto n = asInteger(numbers[k]);
                    // Takes the signed and the unsigned 32-bit range together; -1 is stored as the
                    // word 0xFFFFFFFF, the same as 4294967295.
                    if (!n || *n < INT32_MIN || *n > UINT32_MAX)
                        fail(element(o.where("numbers"), k), "expected a 32-bit integer");
                    words.push_back(uint32_t(*n));
                }
                addUserInfo(name, std::move(words));
            }
            o.rejectUnknown();
        }
    }

    DesignDocument& d_;
    // Distinct module types in order of first appearance. A type's position gives its code, so
    // entries must not be removed or reordered during a read.
    std::vector<std::string> moduleTypes_;
};

}  // namespace

// Gives nothing for an unknown name instead of failing, which leaves readPattern free to try the
// text as a number.
std::optional<uint32_t> patternFromName(std::string_view name)
{
    if (name == "movingRamp")
        return 0;
    if (name == "frameNumber")
        return 1;
    return std::nullopt;
}

// Sets either the document or the error, never both. Failures of the reader and of the Builder are
// caught here and become error text; `origin` serves only to label it.
ParseResult parseDesignDocument(std::string_view text, const std::string& origin)
{
    ParseResult result;
    const std::string prefix = "Design document " + origin + ": ";
    // Checked here as well as in readDesignFile, because a text can also be passed in directly.
    if (text.size() > kMaxDocumentBytes) {
        result.error = prefix + "larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
        return result;
    }
    if (text.empty()) {
        result.error = prefix + "empty";
        return result;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // strictMode writes a stack limit of its own, so this lower one has to be set after it.
    // JsonCpp throws when the nesting goes deeper, which ends in the second catch below.
    builder.settings_["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            // JsonCpp lists every error over several lines; the first one,
            // on one line, is what a reader needs.
            std::string first = errors.substr(0, errors.find("\n*", 1));
            if (first.rfind("* ", 0) == 0)
                first.erase(0, 2);
            std::string oneLine;
            for (char c : first)
                if (c == '\n')
                    oneLine += ": ";
                else if (c != ' ' || (!oneLine.empty() && oneLine.back() != ' '))
                    oneLine += c;
            // A trailing line break has turned into ": " by now and is taken off again.
            while (!oneLine.empty() && (oneLine.back() == ' ' || oneLine.back() == ':'))
                oneLine.pop_back();
            result.error = prefix + "not valid JSON: " + oneLine;
            return result;
        }
        auto doc = std::make_shared<DesignDocument>();
        Builder(*doc).read(root);
        doc->source.assign(text.data(), text.size());
        // Done last, so that an exception in read leaves the result without a document.
        result.document = std::move(doc);
    } catch (const ParseError& e) {
        // ParseError also derives from std::exception, so its catch has to stand first; otherwise
        // a wrong field would be reported as invalid JSON.
        result.error = prefix + e.what();
    } catch (const std::exception& e) {
        result.error = prefix + "not valid JSON: " + e.what();
    }
    return result;
}

}  // namespace quon::sim::modrun
