// Writes the generated seeds of one harness into the folder given as the only
// argument (run at build time of the fuzz build).
#include "FuzzSupport.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    int n = 0;
    for (const std::string& seed : quonFuzzSeeds()) {
        const std::string path = std::string(argv[1]) + "/generated-" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size()) {
            std::perror(path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
