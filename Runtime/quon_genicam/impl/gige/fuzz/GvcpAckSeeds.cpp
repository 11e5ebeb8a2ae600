// Seeds: well-formed acknowledges of each kind, a discovery record, a URL and
// captured frames.
#include <cstdint>
#include <string>
#include <vector>

// Builds the fuzzer's starting inputs, each a selector byte followed by the datagram. The
// selector's low two bits pick the request and the rest the room: 0x43 means kReadMemCmd with 16 *
// 9 = 144 bytes.
std::vector<std::string> quonFuzzSeeds()
{
    auto bytes = [](std::initializer_list<int> v) {
        std::string s;
        for (int b : v)
            s.push_back(static_cast<char>(b));
        return s;
    };
    std::vector<std::string> seeds;
    seeds.push_back(bytes({0x43, 0, 0, 0, 0x85, 0, 8, 0, 1, 0, 0, 0x10, 0, 1, 2, 3, 4}));
    seeds.push_back(bytes({0x41, 0, 0, 0, 0x81, 0, 4, 0, 1, 0, 0, 0, 2}));
    seeds.push_back(bytes({0x42, 0, 0, 0, 0x83, 0, 4, 0, 1, 0, 0, 0, 1}));
    seeds.push_back(bytes({0x43, 0x80, 0x06, 0, 0x85, 0, 0, 0, 1}));
    std::string discovery = bytes({0xFC, 0, 0, 0, 3, 0, 0xF8, 0, 1});
    discovery.resize(9 + 0xF8, 'x');
    seeds.push_back(discovery);
    seeds.push_back(std::string(1, '\0') + "Local:cam.zip;10000;2000");
    std::string arp(1 + 60, '\0');
    arp[0] = static_cast<char>(0x80);
    arp[1 + 12] = 0x08;
    arp[1 + 13] = 0x06;
    seeds.push_back(arp);
    std::string ip(1 + 64, '\0');
    ip[1 + 12] = 0x08;
    ip[1 + 17] = 40;
    // Two equal 64-byte frames: 14 + 40 + 4 is raised to the received minimum of 64, so the walk
    // reaches the second.
    seeds.push_back(ip + ip.substr(1));
    return seeds;
}
