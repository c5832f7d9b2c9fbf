// PNG frames through the source reader: every colour type and depth gives the picture the same
// frame gives as a BMP file; damaged, cut and oversized files end the job with their texts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <zlib.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "compressor/bmp_source.h"
#include "samples/bmp_writer.h"
#include "samples/png_writer.h"
#include "tests/scripted_observer.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using test::ScriptedObserver;
using Bytes = std::vector<uint8_t>;

// Both are multiples of 4, which the reader demands of a source picture.
constexpr int W = 24, H = 12;

// A picture whose pixels tell where they came from; grey (red = green = blue) when asked, or with
// few enough colours for a palette.
Bytes picture(bool grey, bool fewColours = false) {
    Bytes rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            // No value wraps: red reaches 23 * 10 + 11 = 241, green goes down to 255 - 220 = 35
            // and blue up to 169. With few colours there are 8 reds and 12 greens, 96 colours in
            // all, which fit a palette of 256.
            p[0] = uint8_t(fewColours ? x % 8 * 30 : x * 10 + y);
            p[1] = grey ? p[0] : uint8_t(255 - y * 20);
            p[2] = grey ? p[0] : uint8_t(fewColours ? 100 : x * 3 + 100);
        }
    return rgb;
}

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test reads it. An existing file is replaced.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The CRC-32 that PNG chunks carry, worked out bit by bit from the low end, starting from all ones
// and inverted at the end.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

void putBe32(uint8_t* at, uint32_t value) {
    // Highest byte first, as PNG stores its numbers: 24 becomes 0, 0, 0, 24.
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (24 - 8 * i));
}

// Sets the IHDR's width and height (the chunk right after the signature) and its CRC.
void setSize(Bytes& png, uint32_t width, uint32_t height) {
    putBe32(&png[16], width);
    putBe32(&png[20], height);
    // Must come after both sizes are written. The sum covers the 4-byte chunk type at 12 and the
    // 13 data bytes after it, 17 in all, and is stored at 29. With it correct, the size is the one
    // thing wrong with the header.
    putBe32(&png[29], crc32(&png[12], 17));
}

class PngSourceTest : public test::TempDirTest {
protected:
    std::string path(const std::string& name) { return (dir / name).string(); }
    Bytes read(const std::string& file, int w, int h, ScriptedObserver& obs,
               IoResult expected = IoResult::Done) {
        // Filled with a fixed value instead of zeros, so that bytes the reader left unwritten show
        // up against the expected picture.
        Bytes out(size_t(w) * size_t(h) * 3, 0xAB);
        EXPECT_EQ(reader.readSourceFrame(file, out.data(), w, h, obs), expected) << file;
        return out;
    }
    // Shared by all reads of a test, so changing between PNG and BMP files and between sizes on
    // one reader is covered too.
    SourceFrameReader reader;
};

TEST_F(PngSourceTest, EveryColourTypeAndDepthReadsAsTheSameBmpFrame) {
    struct Case {
        PngColours colours;
        int depth;
        bool interlaced;
    } cases[] = {
        {PngColours::Grey, 8, false},      {PngColours::Grey, 16, false},
        {PngColours::GreyAlpha, 8, false}, {PngColours::GreyAlpha, 16, false},
        {PngColours::Rgb, 8, false},       {PngColours::Rgb, 16, false},
        {PngColours::Rgba, 8, false},      {PngColours::Rgba, 16, false},
        {PngColours::Palette, 8, false},   {PngColours::Rgb, 8, true},
        {PngColours::Palette, 8, true},
    };
    for (const auto& c : cases) {
        const bool grey = c.colours == PngColours::Grey || c.colours == PngColours::GreyAlpha;
        // The picture has to suit the format: grey types cannot hold unequal channels, and a
        // palette cannot hold the full picture's 288 colours.
        const Bytes rgb = picture(grey, c.colours == PngColours::Palette);
        char text[32];
        // Builds a separate name for each case from colour type, depth and interlacing, so no case
        // reads another's files.
        std::snprintf(text, sizeof text, "f%d_%d%s", int(c.colours), c.depth,
                      c.interlaced ? "i" : "");
        const std::string name = text;
        ASSERT_TRUE(
            writePng(path(name + ".png"), W, H, rgb.data(),
                     {.colours = c.colours, .bitDepth = c.depth, .interlaced = c.interlaced}));
        ASSERT_TRUE(writeBmp(path(name + ".bmp"), W, H, rgb.data()));
        // At the picture's own size and resampled (smaller and larger), as the BMP frame.
        for (const auto& [w, h] : {std::pair{W, H}, std::pair{8, 4}, std::pair{32, 32}}) {
            // A new observer for each size, so a message or question counts against the read that
            // caused it.
            ScriptedObserver obs;
            const Bytes fromPng = read(path(name + ".png"), w, h, obs);
            const Bytes fromBmp = read(path(name + ".bmp"), w, h, obs);
            EXPECT_EQ(fromPng, fromBmp) << name << " at " << w << " x " << h;
            EXPECT_TRUE(obs.messages.empty() && obs.questions.empty()) << name;
            if (w == W) {
                // At its own size the picture is not resampled and must match exactly. Without
                // this, a fault shared by both formats would go unseen.
                EXPECT_EQ(fromPng, rgb) << name;
            }
        }
    }
}

TEST_F(PngSourceTest, ANameEndingInBmpIsReadByItsContent) {
    const Bytes rgb = picture(false);
    ASSERT_TRUE(writePng(path("really_a_png.bmp"), W, H, rgb.data()));
    ScriptedObserver obs;
    // The pixels match although the extension is wrong, so the reader goes by the file's first
    // bytes and not by its name.
    EXPECT_EQ(read(path("really_a_png.bmp"), W, H, obs), rgb);
}

TEST_F(PngSourceTest, UnusableFilesEndTheJobWithTheirTexts) {
    const Bytes rgb = picture(false);
    ASSERT_TRUE(writePng(path("good.png"), W, H, rgb.data()));
    const Bytes good = fileBytes(path("good.png"));
    const std::string damaged = "Incompatible Format: PNG file is damaged or incomplete.";
    const std::string tooLarge = "Incompatible Format: PNG file is too large.";
    const std::string notBy4 = "Incompatible Format: PNG resolution must be divisible by 4.";
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        std::string message;
        std::string found = "damaged or cut short";  // the detail after "PATH: "
    } cases[] = {
        {"signature alone", [](Bytes& b) { b.erase(b.begin() + 8, b.end()); }, damaged},
        {"cut inside the header", [](Bytes& b) { b.erase(b.begin() + 20, b.end()); }, damaged},
        {"cut inside the pixel data", [](Bytes& b) { b.erase(b.begin() + b.size() / 2, b.end()); },
         damaged},
        {"cut before the end chunk", [](Bytes& b) { b.erase(b.end() - 12, b.end()); }, damaged},
        {"header CRC wrong", [](Bytes& b) { b[29] ^= 1; }, damaged},
        {"pixel data changed", [](Bytes& b) { b[b.size() - 20] ^= 0x55; }, damaged},
        {"no header chunk", [](Bytes& b) { b[12] = 'X'; }, damaged},
        {"zero width", [](Bytes& b) { setSize(b, 0, H); }, damaged},
        {"zero height", [](Bytes& b) { setSize(b, W, 0); }, damaged},
        {"width beyond PNG's limit", [](Bytes& b) { setSize(b, 0x80000000u, 4); }, damaged},
        {"width not divisible by 4", [](Bytes& b) { setSize(b, 22, H); }, notBy4,
         "22 x " + std::to_string(H) + " pixels; both sides must be multiples of 4"},
        {"height not divisible by 4", [](Bytes& b) { setSize(b, W, 10); }, notBy4,
         std::to_string(W) + " x 10 pixels; both sides must be multiples of 4"},
        {"a million by a million", [](Bytes& b) { setSize(b, 1000000, 1000000); }, tooLarge,
         "1000000 x 1000000 pixels; at most 44739242 pixels"},
        {"just beyond the limit", [](Bytes& b) { setSize(b, 8192, 5464); }, tooLarge,
         "8192 x 5464 pixels; at most"},
    };
    for (const auto& c : cases) {
        Bytes bytes = good;
        c.change(bytes);
        writeBytes(path("bad.png"), bytes);
        SourceFrameReader fresh;
        Bytes out(size_t(W) * H * 3);
        ScriptedObserver obs;
        EXPECT_EQ(fresh.readSourceFrame(path("bad.png"), out.data(), W, H, obs), IoResult::JobEnded)
            << c.name;
        EXPECT_EQ(obs.messages, std::vector<std::string>{c.message}) << c.name;
        // The terminal's line names the file and says what it holds.
        ASSERT_EQ(obs.details.size(), 1u) << c.name;
        EXPECT_EQ(obs.details[0].rfind(path("bad.png") + ": " + c.found, 0), 0u)
            << c.name << ": " << obs.details[0];
        ASSERT_EQ(obs.statuses.size(), 1u) << c.name;
        EXPECT_TRUE(obs.questions.empty()) << c.name;
        // Refused before any memory is set aside for the picture.
        if (c.message != damaged) {
            EXPECT_EQ(fresh.resamplingBufferSize(), 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

// One PNG chunk: length, type, data and CRC.
void appendChunk(Bytes& png, const char* type, const Bytes& data, uint32_t declared) {
    Bytes chunk(8);
    putBe32(&chunk[0], declared);
    std::memcpy(&chunk[4], type, 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uint8_t crc[4];
    putBe32(crc, crc32(&chunk[4], chunk.size() - 4));
    chunk.insert(chunk.end(), crc, crc + 4);
    png.insert(png.end(), chunk.begin(), chunk.end());
}

size_t peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

TEST_F(PngSourceTest, TextChunksAreSkippedNotHeld) {
    const size_t before = peakResidentBytes();
    const Bytes rgb = picture(false);
    ASSERT_TRUE(writePng(path("good.png"), W, H, rgb.data()));
    const Bytes good = fileBytes(path("good.png"));
    const Bytes head(good.begin(), good.begin() + 33);  // the signature and the header chunk

    // A 113-byte file: a text chunk (or another that libpng would hold whole) that declares
    // almost 2 GiB, then the file ends. Refused without setting the memory aside.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "pCAL", "sCAL"}) {
        Bytes cut = head;
        appendChunk(cut, type, Bytes(68, 'a'), 0x7ffffff0);
        cut.resize(113);
        writeBytes(path("cut.png"), cut);
        ScriptedObserver obs;
        SourceFrameReader fresh;
        Bytes out(size_t(W) * H * 3);
        EXPECT_EQ(fresh.readSourceFrame(path("cut.png"), out.data(), W, H, obs),
                  IoResult::JobEnded)
            << type;
        EXPECT_EQ(obs.messages.size(), 1u) << type;
    }
    EXPECT_LT(peakResidentBytes() - before, size_t(16) << 20);

    // A whole file with 48 MB of text before the pixels (and a little after them) reads as the
    // picture, and the text never lands in memory. The file is written in pieces so that the
    // test itself stays small.
    {
        constexpr size_t TEXT = 48 << 20, PIECE = 1 << 16;
        std::ofstream file(path("texts.png"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        uint8_t header[8];
        putBe32(header, uint32_t(TEXT));
        std::memcpy(header + 4, "tEXt", 4);
        file.write(reinterpret_cast<const char*>(header), 8);
        Bytes piece(PIECE, 'x');
        std::memcpy(piece.data(), "Comment\0", 8);
        uLong crc = ::crc32(0, header + 4, 4);
        for (size_t done = 0; done < TEXT; done += PIECE) {
            crc = ::crc32(crc, piece.data(), uInt(PIECE));
            file.write(reinterpret_cast<const char*>(piece.data()), PIECE);
            std::memset(piece.data(), 'x', 8);
        }
        putBe32(header, uint32_t(crc));
        file.write(reinterpret_cast<const char*>(header), 4);
        Bytes rest(good.begin() + 33, good.end() - 12);  // the pixel data chunks
        appendChunk(rest, "zTXt", {'c', 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}, 11);
        rest.insert(rest.end(), good.end() - 12, good.end());  // the end chunk
        file.write(reinterpret_cast<const char*>(rest.data()), std::streamsize(rest.size()));
    }
    ScriptedObserver obs;
    EXPECT_EQ(read(path("texts.png"), W, H, obs), rgb);
    EXPECT_TRUE(obs.messages.empty());
    EXPECT_LT(peakResidentBytes() - before, size_t(16) << 20);
}

}  // namespace
}  // namespace vyx
