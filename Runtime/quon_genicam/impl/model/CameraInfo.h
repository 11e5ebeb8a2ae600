#pragma once
// What a camera says about itself: the identity record that every port embeds
// and fills from the camera's bootstrap registers or discovery answer.
//
// Text getters return the record's own copy, never null; a pointer stays
// valid until that field is set again, Clear runs or the record (its port)
// is destroyed. The record has no lock: its port serialises writers.
#include <cstdint>
#include <string>

namespace quon::genicam {

class ICameraInfo {
public:
    virtual ~ICameraInfo() = default;
    virtual int32_t GetControlPacketSizeMax() const = 0;
    virtual int32_t GetRevision() const = 0;
    virtual const char* GetVendorName() const = 0;
    virtual const char* GetModelName() const = 0;
    virtual const char* GetManufacturerInfo() const = 0;
    virtual const char* GetDeviceVersion() const = 0;
    virtual const char* GetSerialNumber() const = 0;
    virtual const char* GetUserId() const = 0;
    virtual const char* GetFirmwareVersion() const = 0;
    virtual const char* GetFamilyName() const = 0;
};

class CCameraInfo : public ICameraInfo {
public:
    CCameraInfo() { Clear(); }

    int32_t GetControlPacketSizeMax() const override { return controlPacketSizeMax_; }
    int32_t GetRevision() const override { return revision_; }
    const char* GetVendorName() const override { return vendorName_.c_str(); }
    const char* GetModelName() const override { return modelName_.c_str(); }
    const char* GetManufacturerInfo() const override { return manufacturerInfo_.c_str(); }
    const char* GetDeviceVersion() const override { return deviceVersion_.c_str(); }
    const char* GetSerialNumber() const override { return serialNumber_.c_str(); }
    const char* GetUserId() const override { return userId_.c_str(); }
    const char* GetFirmwareVersion() const override { return firmwareVersion_.c_str(); }
    const char* GetFamilyName() const override { return familyName_.c_str(); }
    virtual int32_t GetVersionsSupported() const { return versionsSupported_; }
    // True when every bit of the mask is among the supported versions.
    virtual bool IsVersionSupported(int32_t mask) const { return (versionsSupported_ & mask) == mask; }
    virtual int32_t GetVersionUsed() const { return versionUsed_; }

    void Clear();
    void SetControlPacketSizeMax(int32_t value) { controlPacketSizeMax_ = value; }
    void SetRevision(int32_t value) { revision_ = value; }
    void SetVersionsSupported(int32_t value) { versionsSupported_ = value; }
    void SetVersionUsed(int32_t value) { versionUsed_ = value; }
    void SetVendorName(const char* text) { set(vendorName_, text); }
    void SetModelName(const char* text) { set(modelName_, text); }
    void SetManufacturerInfo(const char* text) { set(manufacturerInfo_, text); }
    void SetDeviceVersion(const char* text) { set(deviceVersion_, text); }
    void SetSerialNumber(const char* text) { set(serialNumber_, text); }
    void SetUserId(const char* text) { set(userId_, text); }
    void SetFirmwareVersion(const char* text) { set(firmwareVersion_, text); }
    void SetFamilyName(const char* text) { set(familyName_, text); }

private:
    static void set(std::string& field, const char* text) { field = std::string(text ? text : ""); }

    int32_t controlPacketSizeMax_ = 0;
    int32_t revision_ = 0;
    int32_t versionsSupported_ = 0;
    int32_t versionUsed_ = 0;
    std::string vendorName_;
    std::string modelName_;
    std::string manufacturerInfo_;
    std::string deviceVersion_;
    std::string serialNumber_;
    std::string userId_;
    std::string firmwareVersion_;
    std::string familyName_;
};

inline void CCameraInfo::Clear()
{
    controlPacketSizeMax_ = revision_ = versionsSupported_ = versionUsed_ = 0;
    for (std::string* text : {&vendorName_, &modelName_, &manufacturerInfo_, &deviceVersion_, &serialNumber_, &userId_,
                              &firmwareVersion_, &familyName_})
        text->clear();
}

}  // namespace quon::genicam
