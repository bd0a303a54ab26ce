// The drawing objects and XDrawList, read back pixel by pixel from memory
// bitmaps: anchored coordinates, measuring, masks and layers, text fitted
// with an ellipsis, the four-corner gradient, pictures decoded from bytes.
#include "xwin/drawing.h"
#include "xwin/drawlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const COLORREF White = RGB(255, 255, 255);
const COLORREF Black = RGB(0, 0, 0);
const COLORREF Red = RGB(255, 0, 0);
const COLORREF Blue = RGB(0, 0, 255);

// A memory bitmap filled with one colour, to paint on and read back.
class Canvas {
public:
    // Create the bitmap, then fill all of it with the background, so any pixel no item paints
    // reads back as that colour. The tests compare such pixels against White.
    Canvas(int width, int height, COLORREF background = White)
    {
        bitmap_.CreateBlank(nullptr, width, height);
        RECT all {0, 0, width, height};
        XBrush brush;
        brush.Create(background, nullptr);
        FillRect(Dc(), &all, brush.Handle());
    }
    HDC Dc() const { return bitmap_.Dc(); }
    COLORREF At(int x, int y) const { return GetPixel(Dc(), x, y); }

private:
    XMemBitmap bitmap_;
};

// Turns a colour into its three channels as text, so a failed EXPECT_EQ shows readable values
// instead of one packed number.
std::string Hex(COLORREF colour)
{
    char text[16];
    snprintf(text, sizeof text, "RGB(%d,%d,%d)", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

// Worked examples against 120 by 31. Centred vertically with extent 10: 31 / 2 = 15, minus 10 / 2
// = 5, gives 10. Centre plus far edge horizontally: 60 + 120 = 180. Ending at the far edge with
// offset 4 and extent 30: 120 + 4 - 30 = 94. With origin 100 vertically: 100 + 31 = 131. An odd
// extent of 11 halves to 5, so centring on 0 gives -5.
TEST(XDrawList, CoordinatesResolveAgainstTheListsSize)
{
    XDrawList list;
    list.width = 120;
    list.height = 31;
    const struct {
        const char* name;
        int32_t value;
        bool horizontal;
        int origin;
        int extent;
        int expected;
    } cases[] = {
        {"plain offset", 7, true, 0, 10, 7},
        {"far edge", coord::FromFarEdge, true, 0, 0, 120},
        {"centred on the middle", coord::FromCentre | coord::CentreOnPoint, false, 0, 10, 10},
        {"negative offset", coord::NegativeOffset | 5, true, 0, 0, -5},
        {"centre plus far edge", coord::FromCentre | coord::FromFarEdge, true, 0, 0, 180},
        {"ending at the far edge", coord::FromFarEdge | coord::EndAtPoint | 4, true, 0, 30, 94},
        {"to the left of the far edge", coord::FromFarEdge | coord::NegativeOffset | 8, true, 0, 0, 112},
        {"with an origin", coord::FromFarEdge, false, 100, 0, 131},
        {"odd extent halves toward zero", coord::CentreOnPoint, true, 0, 11, -5},
    };
    // The streamed name says which case failed, since every case runs through the same assertion.
    for (const auto& c : cases)
        EXPECT_EQ(list.ResolveCoordinate(c.value, c.horizontal, c.origin, c.extent), c.expected) << c.name;
}

TEST(XDrawList, MeasuringCountsWhatItemsReachAndTheMargins)
{
    XDrawList list;
    // With no items, the measured size is just the last two values given here, 30 by 20.
    list.SetMargins(2, 4, 30, 20);
    EXPECT_EQ(list.Measure().cx, 30);
    EXPECT_EQ(list.Measure().cy, 20);

    // The expected width of 0 after this shows that Clear drops the margins as well as the items.
    list.Clear();
    list.AddFill({0, 0, coord::FromFarEdge, coord::FromFarEdge, Red, 0, 0}, 0);
    EXPECT_EQ(list.Measure().cx, 0) << "a fill anchored to the far edges adds nothing";
    // Only this fill has fixed edges, so the measure becomes its right and bottom edges, 50 by 25.
    list.AddFill({10, 5, 50, 25, Blue, 0, 0}, 0);
    SIZE size = list.Measure();
    EXPECT_EQ(size.cx, 50);
    EXPECT_EQ(size.cy, 25);

    // Painted, the anchored fill covers exactly the measured size.
    Canvas canvas(60, 30);
    // Painting stores the measured size in width. The far-edge red fill then ends exactly at 50 by
    // 25, under the blue fill that starts at (10, 5).
    list.Paint(canvas.Dc(), 0, 0);
    EXPECT_EQ(list.width, 50);
    EXPECT_EQ(Hex(canvas.At(49, 24)), Hex(Blue));
    EXPECT_EQ(Hex(canvas.At(2, 2)), Hex(Red));
    EXPECT_EQ(Hex(canvas.At(50, 2)), Hex(White)) << "the fill reached past the list's width";
    EXPECT_EQ(Hex(canvas.At(2, 25)), Hex(White)) << "the fill reached past the list's height";

    // A text item needs its width and 4 more, its height and 1 more.
    XDrawList texts;
    TextItem text;
    text.x = 5;
    text.y = 0;
    text.text = L"Setup";
    texts.AddText(text, 0);
    XFont font;
    XClientDC screen(nullptr);
    // An empty face name falls back to Tahoma, as the face test below expects. The font is only a
    // ruler for the expected sizes.
    font.Create(screen.Dc(), L"", 13, Black, false, false, false);
    const int width = font.TextWidth(nullptr, L"Setup", false, 0);
    const int lineHeight = font.TextHeight(L"Setup", false);
    // The font is released before the list is measured, so the list's measure has to rely on its
    // own means.
    font.Release();
    size = texts.Measure();
    EXPECT_EQ(size.cx, 5 + width + 4);
    EXPECT_EQ(size.cy, lineHeight + 1);
}

// The masked item has mask 6, bits 1 and 2. List masks 6 and 7 contain both bits, so it shows.
// Masks 2, 4 and 0 lack one or both, so it stays hidden. The item with mask 0 shows under every
// list mask.
TEST(XDrawList, ItemsWithAMaskShowOnlyWhenAllItsBitsAreSet)
{
    const struct {
        uint32_t listMask;
        bool maskedShown;
    } cases[] = {{6, true}, {7, true}, {2, false}, {4, false}, {0, false}};
    for (const auto& c : cases) {
        XDrawList list;
        list.AddFill({0, 0, 10, 10, Blue, 0, 0}, 0);
        list.AddFill({10, 0, 20, 10, Red, 6, 0}, 0);
        list.mask = c.listMask;
        Canvas canvas(20, 10);
        list.Paint(canvas.Dc(), 0, 0);
        EXPECT_EQ(Hex(canvas.At(5, 5)), Hex(Blue)) << "an item without a mask, list mask " << c.listMask;
        EXPECT_EQ(Hex(canvas.At(15, 5)), Hex(c.maskedShown ? Red : White)) << "list mask " << c.listMask;
    }
}

// Items added with layer 0 paint one after the other; a given layer is
// shared, and within a pass the kinds keep their fixed order.
TEST(XDrawList, LayersPaintInTurn)
{
    XDrawList list;
    // Each item added with layer 0 gets a new layer of its own, so these two make a count of 2,
    // and the later one paints on top.
    list.AddFill({0, 0, 10, 10, Red, 0, 0}, 0);
    list.AddFill({0, 0, 10, 10, Blue, 0, 0}, 0);
    EXPECT_EQ(list.LayerCount(), 2);
    Canvas first(10, 10);
    list.Paint(first.Dc(), 0, 0);
    EXPECT_EQ(Hex(first.At(5, 5)), Hex(Blue)) << "the later item paints over the earlier one";

    XDrawList shared;
    // Both items name layer 5, so the count covers layers 0 to 5, six in all. Within that one
    // layer the frame is painted after the fill and stays visible at the corner.
    shared.AddFrame({0, 0, 10, 10, Black, 0, 0, 5}, 5);
    shared.AddFill({0, 0, 10, 10, Red, 0, 5}, 5);
    EXPECT_EQ(shared.LayerCount(), 6);
    Canvas second(10, 10);
    shared.Paint(second.Dc(), 0, 0);
    EXPECT_EQ(Hex(second.At(0, 0)), Hex(Black)) << "frames come after fills in one pass";
    EXPECT_EQ(Hex(second.At(5, 5)), Hex(Red));

    XDrawList copy;
    // Copying shifts each item up one layer, so the two layers become a count of 3 while the paint
    // order stays the same.
    copy.CopyFrom(list);
    EXPECT_EQ(copy.LayerCount(), 3) << "a copy moves every item one layer up";
    Canvas third(10, 10);
    copy.Paint(third.Dc(), 0, 0);
    EXPECT_EQ(Hex(third.At(5, 5)), Hex(Blue));
}

// The left corners are white and the right ones black. At x = 1: 255 - 255 * 1 / 10 = 255 - 25 =
// 230. At x = 5: 255 - 127 = 128. The pixel at x = 10 is painted even though the rectangle's right
// edge is 10.
TEST(FillGradient, CornersBlendAcrossTheRectangle)
{
    Canvas across(12, 4);
    FillGradient(across.Dc(), RECT {0, 0, 10, 3}, White, Black, White, Black);
    EXPECT_EQ(Hex(across.At(0, 1)), Hex(White));
    EXPECT_EQ(Hex(across.At(1, 1)), Hex(RGB(230, 230, 230))) << "255 - 255 * 1 / 10, truncated";
    EXPECT_EQ(Hex(across.At(5, 2)), Hex(RGB(128, 128, 128)));
    EXPECT_EQ(Hex(across.At(10, 0)), Hex(Black));

    Canvas down(4, 12);
    // Going down from red to blue at y = 5, red is 255 - 127 = 128 and blue is 255 * 5 / 10 = 127,
    // both truncated.
    FillGradient(down.Dc(), RECT {0, 0, 2, 10}, Red, Red, Blue, Blue);
    EXPECT_EQ(Hex(down.At(1, 0)), Hex(Red));
    EXPECT_EQ(Hex(down.At(1, 5)), Hex(RGB(128, 0, 127)));
    EXPECT_EQ(Hex(down.At(1, 10)), Hex(Blue));

    Canvas corners(12, 12);
    FillGradient(corners.Dc(), RECT {0, 0, 10, 10}, Red, Blue, Black, White);
    EXPECT_EQ(Hex(corners.At(0, 0)), Hex(Red));
    EXPECT_EQ(Hex(corners.At(0, 10)), Hex(Black));
    // The top-right pixel mixes blue with the white below it, so only ranges are checked, not one
    // exact colour.
    COLORREF rightEdge = corners.At(10, 0);
    EXPECT_GE(GetBValue(rightEdge), 230) << Hex(rightEdge);
    EXPECT_LE(GetRValue(rightEdge), 25) << Hex(rightEdge);
}

TEST(FitTextWithEllipsis, ShortensBelowTheWidthWithThreeDots)
{
    XClientDC screen(nullptr);
    XFont font;
    font.Create(screen.Dc(), L"Tahoma", 13, Black, false, false, false);
    const int full = font.TextWidth(nullptr, L"Installation", false, 0);
    const int dots = font.TextWidth(nullptr, L"...", false, 0);

    XString text(L"Installation");
    // Text that already fits is left unchanged and the call returns false. Text one pixel too wide
    // returns true.
    EXPECT_FALSE(FitTextWithEllipsis(font, full + 1, text));
    EXPECT_STREQ(text.Text(), L"Installation");

    EXPECT_TRUE(FitTextWithEllipsis(font, full - 1, text));
    const std::wstring shortened = text.Text();
    ASSERT_GE(shortened.size(), 4u);
    EXPECT_EQ(shortened.substr(shortened.size() - 3), L"...");
    // The shortened text must be a prefix of the original followed by the three dots, and strictly
    // narrower than the width asked for.
    EXPECT_EQ(std::wstring(L"Installation").rfind(shortened.substr(0, shortened.size() - 3), 0), 0u);
    EXPECT_LT(font.TextWidth(nullptr, text, false, 0), full - 1);

    XString narrow(L"Installation");
    // A width equal to the dots alone leaves nothing, not even the dots.
    EXPECT_TRUE(FitTextWithEllipsis(font, dots, narrow));
    EXPECT_STREQ(narrow.Text(), L"") << "no room even for the dots";

    XString empty;
    EXPECT_FALSE(FitTextWithEllipsis(font, 0, empty));
    // Even with an unlimited width, 3100 characters are cut to 3000. The return value is not
    // checked here.
    XString longText(std::wstring(3100, L'i').c_str());
    FitTextWithEllipsis(font, 1 << 30, longText);
    EXPECT_EQ(longText.Length(), 3000);
}

TEST(XFont, FacesFallBackToTahomaAndTextsMeasureByLine)
{
    const struct {
        std::wstring face;
        // A null expected name means the face is kept as given. LOGFONT's face name holds 32 wide
        // characters including the terminator, so 31 is the longest face kept and 32 falls back to
        // Tahoma.
        const wchar_t* made;
    } faces[] = {
        {L"", L"Tahoma"},
        {std::wstring(32, L'x'), L"Tahoma"},
        {std::wstring(31, L'x'), nullptr},
        {L"Arial", L"Arial"},
    };
    for (const auto& f : faces) {
        XFont font;
        // Creating the font with no device context still fills in the description. The bold flag
        // turns into FW_BOLD.
        font.Create(nullptr, f.face.c_str(), 13, Black, true, false, false);
        EXPECT_STREQ(font.Description().lfFaceName, f.made ? f.made : f.face.c_str()) << f.face.size();
        EXPECT_EQ(font.Description().lfWeight, FW_BOLD);
    }

    XClientDC screen(nullptr);
    XFont font;
    font.Create(screen.Dc(), L"Tahoma", 13, Black, false, false, false);
    const int line = font.TextHeight(L"x", false);
    const struct {
        const wchar_t* text;
        int lines;
    } texts[] = {
        {L"", 0},
        {L"one", 1},
        {L"one\r\ntwo", 2},
        {L"one\rtwo\rthree", 3},
        {L"one\ntwo", 1},
        {L"one\r\n", 1},
    };
    for (const auto& t : texts)
        EXPECT_EQ(font.TextHeight(t.text, true), t.lines * line) << t.lines << " lines";
    // A text of several lines is as wide as its widest line.
    EXPECT_EQ(font.TextWidth(nullptr, L"wide line\rx", true, 0), font.TextWidth(nullptr, L"wide line", false, 0));
    EXPECT_EQ(XFont().TextHeight(L"x", false), 0) << "a font that is not selected measures nothing";
}

// A 3 × 2 picture as a BMP file: OleLoadPicture decodes it at the screen's
// DPI; too few bytes are refused.
TEST(XMemBitmap, PicturesAreDecodedFromTheirBytes)
{
    // 54 header bytes are 14 for the file header and 40 for the info header. Each row holds 3
    // pixels of 3 bytes, which is 9, padded to 12.
    std::vector<uint8_t> file(54 + 2 * 12, 0);
    auto put32 = [&file](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    // The height is positive, so rows are stored bottom-up and the first stored row is y = 1.
    put32(18, 3);
    put32(22, 2);
    file[26] = 1;
    file[28] = 24;
    // Pixels are stored blue, green, red, so setting the first byte of each triple makes that
    // pixel blue.
    for (size_t pixel = 54; pixel < 54 + 9; pixel += 3)
        file[pixel] = 255; // the bottom row blue
    XMemBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromBytes(nullptr, file.data(), static_cast<uint32_t>(file.size())));
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(Hex(GetPixel(bitmap.Dc(), 1, 1)), Hex(Blue));
    EXPECT_EQ(Hex(GetPixel(bitmap.Dc(), 1, 0)), Hex(Black));
    // When seven bytes are refused, the bitmap held before is dropped too, so its width reads 0.
    EXPECT_FALSE(bitmap.LoadFromBytes(nullptr, file.data(), 7));
    EXPECT_EQ(bitmap.Width(), 0);

    XMemBitmap copy;
    XMemBitmap source;
    source.LoadFromBytes(nullptr, file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_TRUE(copy.CopyFrom(source));
    EXPECT_EQ(Hex(GetPixel(copy.Dc(), 2, 1)), Hex(Blue));
}

TEST(ScaledBitmapId, TheFirstOfASetAtOneHundredPercent)
{
    // The first of the three ids is expected; the test's name ties this to a one-hundred-percent
    // scale.
    EXPECT_EQ(ScaledBitmapId(102, 103, 104), 102);
}

} // namespace
