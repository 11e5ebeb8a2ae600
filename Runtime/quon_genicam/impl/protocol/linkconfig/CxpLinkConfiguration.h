#pragma once
// The link topology of one board: up to four link groups (one per camera) of
// up to four links, each link a board port routed to an applet port, and the
// small XML file it is kept in. Three dialects by kind: "cxp", "clhs", "cl".
// No internal lock: a model belongs to the call that created it.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ostream>
#include <string>

namespace quon::core::plex {

class CxpLinkConfiguration;

// A new model of that kind ("cxp", "clhs" or "cl") with the defaults: no
// links, no groups; every group with ports -1, link count 0, master port -1,
// master id 0, 1250 Mbit/s and 4096-byte stream packets.
boost::shared_ptr<CxpLinkConfiguration> CreateLinkConfiguration(const std::string& kind);

class CxpLinkConfiguration {
public:
    virtual ~CxpLinkConfiguration();

    void SetFileName(const std::string& name);
    // Writes the file; false when no file name is set or anything failed,
    // with why in `failure` when given.
    bool Save(std::string* failure = nullptr) const;
    // Reads the file; false when no file name is set or the file was refused.
    // A refused file leaves what was read before the failure in the model.
    bool Load();
    // False after a Load that failed (until one succeeds), true otherwise.
    bool IsValid() const;

    // Workers of Save and Load; failures throw std::runtime_error with the
    // message of the file format.
    void WriteXml(std::ostream& out) const;
    void WriteXmlFile(const std::string& name) const;
    void ReadXmlFile(const std::string& name);
    // Parses text in place (it is changed); sourceName names it in messages.
    void ParseXml(char* text, const std::string& sourceName);
    void ParseXmlString(const std::string& text);

    uint32_t GetLinks() const;
    void SetLinks(uint32_t links);
    uint32_t GetLinkGroupCount() const;
    void SetLinkGroupCount(uint32_t count);  // above 4: ignored
    void ClearCounts();                      // links and group count 0; groups keep their contents

    // Group g must be below the group count ("link group index out of bounds.").
    uint32_t GetLinkCount(uint32_t g) const;
    void SetLinkCount(uint32_t g, uint32_t count);  // above 4: ignored
    uint32_t GetMasterId(uint32_t g) const;
    void SetMasterId(uint32_t g, uint32_t id);
    int32_t GetMasterPhyIndex(uint32_t g) const;
    void SetMasterPhyIndex(uint32_t g, int32_t phy);
    uint32_t GetSpeed(uint32_t g) const;
    void SetSpeed(uint32_t g, uint32_t mbits);
    uint32_t GetStreamPacketSize(uint32_t g) const;
    void SetStreamPacketSize(uint32_t g, uint32_t bytes);

    // Link slot l must be below 4 ("link index out of bounds."), whatever the
    // group's link count.
    int32_t GetPhyIndex(uint32_t g, uint32_t l) const;
    void SetPhyIndex(uint32_t g, uint32_t l, int32_t phy);
    int32_t GetOmIndex(uint32_t g, uint32_t l) const;
    void SetOmIndex(uint32_t g, uint32_t l, int32_t om);

    // Decimal text of a known bit rate (1250 ... 12500 Mbit/s), else empty.
    static std::string SpeedToString(uint32_t mbits);

private:
    explicit CxpLinkConfiguration(const std::string& kind);
    friend boost::shared_ptr<CxpLinkConfiguration> CreateLinkConfiguration(const std::string& kind);

    struct D;
    boost::shared_ptr<D> d_;
};

}  // namespace quon::core::plex
