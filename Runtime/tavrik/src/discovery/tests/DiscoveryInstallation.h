#pragma once
// An installation tree for the discovery tests, laid out in a temporary
// folder: for board type 2915 (folder TB12-QL-1A) two applet libraries (one
// in a sub-folder), a library that is not an applet, two designs, a design
// that cannot be read and a bootstrap design; for the partitioned board type
// 2911 (folder TB12-CXP-4) a design stored in a partition and a generic one;
// for board types the tables do not hold (folder unknown) a generic design.
// The applet libraries write each load into a log the tree counts.
#include "TempDir.h"

#include <filesystem>
#include <string>

namespace quon::testing {

class DiscoveryInstallation {
public:
    DiscoveryInstallation();
    ~DiscoveryInstallation();

    std::string root() const { return dir_.str(); }
    std::filesystem::path path(const std::string& relative) const { return dir_.path() / relative; }
    // How often the applet library of that name has been loaded since the tree was made.
    int loads(const std::string& name) const;
    // Gives a file a modification time one minute later than it has.
    void touch(const std::string& relative) const;
    // Writes a file of the tree again with new content.
    void rewrite(const std::string& relative, const std::string& content) const;
    // Puts the runtime library (a copy, so that it finds this tree as its
    // installation) and the outside libraries (links) into lib/.
    std::filesystem::path addRuntime() const;

    static constexpr const char* AreaApplet = "dll/TB12-QL-1A/libAreaApplet.so";
    static constexpr const char* LineApplet = "dll/TB12-QL-1A/extra/libLineApplet.so";
    static constexpr const char* NotAnApplet = "dll/TB12-QL-1A/libNotAnApplet.so";
    static constexpr const char* DesignOne = "Hardware Applets/TB12-QL-1A/DesignOne.hap";
    static constexpr const char* DesignTwo = "Hardware Applets/TB12-QL-1A/DesignTwo.hap";
    static constexpr const char* Broken = "Hardware Applets/TB12-QL-1A/Broken.hap";
    static constexpr const char* Bootstrap = "firmware/TB12-QL-1A/bootstrap/Boot_TB12.hap";
    static constexpr const char* DesignX = "Hardware Applets/TB12-CXP-4/DesignX.hap";
    static constexpr const char* Generic = "Hardware Applets/TB12-CXP-4/Generic.hap";
    // For board types the tables do not hold.
    static constexpr const char* Unlisted = "Hardware Applets/unknown/Unlisted.hap";

    static std::string designTwoText(const std::string& designId);

private:
    TempDir dir_;
    std::string previousLog_;
    bool hadLog_ = false;
};

}  // namespace quon::testing
