// The "XmlFile" text as every link type's controller copies it into the
// caller's value area: cut at the area's end, followed by a zero wherever the
// area has room, nothing written behind the area.
#include "XmlFileProperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quon::genicam {
namespace {

TEST(XmlFileProperty, TextEndsWithinTheArea)
{
    constexpr char kGuard = 0x5A;
    constexpr size_t kBehind = 16;
    struct Row {
        size_t length;
        bool terminated;
    };
    for (const Row r : {Row{0, true}, Row{62, true}, Row{kXmlFileBytes - 1, true}, Row{kXmlFileBytes, false},
                        Row{kXmlFileBytes + 200, false}}) {
        SCOPED_TRACE(r.length);
        std::string text;
        for (size_t i = 0; i < r.length; ++i)
            text += static_cast<char>('a' + i % 26);
        std::vector<char> area(kXmlFileBytes + kBehind, kGuard);
        CopyXmlFileText(area.data(), text);
        const size_t copied = std::min(r.length, kXmlFileBytes);
        EXPECT_EQ(std::string(area.data(), copied), text.substr(0, copied));
        size_t end = copied;
        if (r.terminated) {
            EXPECT_EQ(area[end], '\0');
            ++end;
        }
        for (size_t i = end; i < area.size(); ++i)
            ASSERT_EQ(area[i], kGuard) << "byte " << i;
    }
}

}  // namespace
}  // namespace quon::genicam
