// Seeds: generated documents with comments, CDATA, instructions and a
// document type around tags of many attributes, each behind a cut byte and
// a byte that writes it in one of the encodings the reader decodes.
#include "TagCounts.h"

#include <string>
#include <vector>

std::vector<std::string> quonFuzzSeeds()
{
    std::vector<std::string> seeds;
    for (uint32_t seed = 1; seed <= 64; ++seed) {
        const std::string xml = quon::genicam::testing::XmlDocumentMaker(seed).Make();
        seeds.push_back(std::string(1, static_cast<char>(seed * 37)) + std::string(1, '\0') + xml);
        const size_t choices = quon::genicam::testing::DocumentEncodingChoices().size();
        seeds.push_back(std::string(1, static_cast<char>(seed * 37)) +
                        std::string(1, static_cast<char>(((seed % choices) << 2) | (seed % 4))) + xml);
    }
    return seeds;
}
