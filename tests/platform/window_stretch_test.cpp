// paintPicture's stretch: nearest neighbour, source column x * w / W and source row y * h / H
// counted from the top, on pictures whose rows are stored bottom-up in blue, green, red.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/window/headless.h"

namespace vyx::platform {
namespace {

// Pixels are named by letters; letter k has blue k, green 100 + k, red 200 + k (k = 'a'..'z' -
// 'a').
std::vector<uint8_t> pictureFromRows(const std::vector<std::string>& rowsFromTop) {
    std::vector<uint8_t> picture;
    for (auto row = rowsFromTop.rbegin(); row != rowsFromTop.rend(); ++row)  // bottom row first
        for (char c : *row) {
            const uint8_t k = uint8_t(c - 'a');
            picture.insert(picture.end(), {k, uint8_t(100 + k), uint8_t(200 + k)});
        }
    return picture;
}

// Names the pixels of a red, green, blue window picture, rows from the top.
std::vector<std::string> rowsFromScreen(const std::vector<uint8_t>& screen, int width, int height) {
    std::vector<std::string> rows(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = &screen[(size_t(y) * width + x) * 3];
            const char name = char('a' + pixel[2]);
            rows[y] += pixel[0] == 200 + pixel[2] && pixel[1] == 100 + pixel[2] ? name : '?';
        }
    return rows;
}

struct StretchCase {
    std::vector<std::string> picture;  // rows from the top
    int windowWidth, windowHeight;
    std::vector<std::string> expected;  // rows from the top
};

const StretchCase CASES[] = {
    {{"abcd", "efgh"}, 4, 2, {"abcd", "efgh"}},  // same size
    {{"abcd", "efgh"}, 8, 4, {"aabbccdd", "aabbccdd", "eeffgghh", "eeffgghh"}},
    {{"abcd", "efgh"}, 3, 3, {"abc", "abc", "efg"}},
    {{"abcd", "efgh"}, 1, 1, {"a"}},
    {{"abcd", "efgh"}, 2, 1, {"ac"}},
    {{"ab"}, 5, 2, {"aaabb", "aaabb"}},
    {{"p", "q", "r"}, 2, 7, {"pp", "pp", "pp", "qq", "qq", "rr", "rr"}},
    {{"abc", "def", "ghi", "jkl"}, 2, 2, {"ab", "gh"}},
};

TEST(WindowStretchTest, PicturesAreStretchedByDroppingOrRepeatingRowsAndColumns) {
    for (const auto& c : CASES) {
        const int w = int(c.picture[0].size()), h = int(c.picture.size());
        const auto picture = pictureFromRows(c.picture);
        std::vector<uint8_t> screen(size_t(c.windowWidth) * c.windowHeight * 3, 0xEE);
        stretchPicture(picture.data(), w, h, screen.data(), c.windowWidth, c.windowHeight);
        EXPECT_EQ(rowsFromScreen(screen, c.windowWidth, c.windowHeight), c.expected)
            << w << "x" << h << " to " << c.windowWidth << "x" << c.windowHeight;
    }
}

WindowResult paintFixtureProc(Window window, Message message, WindowParam wParam,
                              WindowParam lParam) {
    if (message != Message::Paint) return defaultWindowProc(window, message, wParam, lParam);
    const auto* picture = static_cast<const std::vector<uint8_t>*>(getProperty(window, "picture"));
    paintPicture(window, picture->data(), 4, 2);
    return 0;
}

TEST(WindowStretchTest, PaintPictureCoversTheWholeWindow) {
    const auto picture = pictureFromRows({"abcd", "efgh"});
    for (const auto& c : CASES) {
        if (c.picture.size() != 2 || c.picture[0] != "abcd") continue;
        Window window = createHeadlessWindow(
            {.width = c.windowWidth, .height = c.windowHeight, .proc = paintFixtureProc});
        setProperty(window, "picture", const_cast<std::vector<uint8_t>*>(&picture));
        invalidate(window, true);
        update(window);
        EXPECT_EQ(rowsFromScreen(windowContents(window), c.windowWidth, c.windowHeight),
                  c.expected);
        destroyWindow(window);
    }
}

}  // namespace
}  // namespace vyx::platform
