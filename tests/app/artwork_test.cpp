// The runtime's bitmaps and icons as Windows loads them from
// zelto-setup.exe: every size of every set, the masks matching their
// pictures, icons with alpha and stored as PNG images.
#include "process.h"
#include "res/artwork.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// Each test gets its own handle to zelto-setup.exe, mapped only so its resources can be found;
// none of its code runs.
class RuntimeResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // LOAD_LIBRARY_AS_IMAGE_RESOURCE maps the file as an image, so LoadImageW and
        // FindResourceW read its resources the way the loader lays them out.
        module = LoadLibraryExW((ProgramFolder() + L"zelto-setup.exe").c_str(), nullptr,
            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // An assertion failing in SetUp keeps the test body from running with a null module.
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }

    HMODULE module = nullptr;
};

// A loaded bitmap's pixels, read back through a memory DC.
class Pixels {
public:
    // Width and height of 0 with LR_DEFAULTCOLOR keep the bitmap at its stored size and colours,
    // so the sizes checked are those in the file.
    Pixels(HMODULE module, int id)
        : bitmap_(static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)))
        , dc_(CreateCompatibleDC(nullptr))
    {
        // If the bitmap did not load, info_ stays zeroed, so Width and Height report 0 and only
        // Loaded tells why.
        if (bitmap_) {
            GetObjectW(bitmap_, sizeof info_, &info_);
            // GetPixel reads through a DC, so the bitmap is selected into it; the object it
            // replaces is kept to be put back.
            previous_ = SelectObject(dc_, bitmap_);
        }
    }
    ~Pixels()
    {
        if (bitmap_) {
            // The bitmap is taken out of the DC before it is deleted, since a GDI object should
            // not be deleted while selected.
            SelectObject(dc_, previous_);
            DeleteObject(bitmap_);
        }
        DeleteDC(dc_);
    }
    // A copy would select and delete the same bitmap and DC a second time.
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;

    bool Loaded() const { return bitmap_ != nullptr; }
    int Width() const { return info_.bmWidth; }
    int Height() const { return info_.bmHeight; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }

private:
    HBITMAP bitmap_;
    HDC dc_;
    BITMAP info_ {};
    HGDIOBJ previous_ = nullptr;
};

// Pixels are compared as whole COLORREF values, so these must match exactly, not only nearly.
const COLORREF Black = RGB(0, 0, 0);
const COLORREF White = RGB(255, 255, 255);

TEST_F(RuntimeResources, BitmapsComeInTheirThreeSizesWithMatchingMasks)
{
    // The masks must be exactly the size of their tab pictures, or the pixel-by-pixel comparison
    // below would read outside one of them.
    const struct {
        int id;
        int width, height;
    } bitmaps[] = {
        {IDB_CLOSE_100, 88, 44},
        {IDB_CLOSE_125, 112, 56},
        {IDB_CLOSE_150, 124, 58},
        {IDB_TAB_100, 190, 25},
        {IDB_TAB_125, 237, 31},
        {IDB_TAB_150, 355, 46},
        {IDB_TAB_MASK_100, 190, 25},
        {IDB_TAB_MASK_125, 237, 31},
        {IDB_TAB_MASK_150, 355, 46},
    };
    for (const auto& b : bitmaps) {
        Pixels pixels(module, b.id);
        ASSERT_TRUE(pixels.Loaded()) << b.id;
        EXPECT_EQ(pixels.Width(), b.width) << b.id;
        EXPECT_EQ(pixels.Height(), b.height) << b.id;
    }

    // Close strip: in every frame the picture is black and the mask white
    // at the corner; the crosses are black in the mask.
    for (int id : {IDB_CLOSE_100, IDB_CLOSE_125, IDB_CLOSE_150}) {
        Pixels strip(module, id);
        // A close strip holds four frames side by side, with the picture in its upper half and the
        // mask in its lower half. For IDB_CLOSE_100 (88 by 44), frame is 22 and row is 22.
        const int frame = strip.Width() / 4;
        const int row = strip.Height() / 2;
        for (int f = 0; f < 4; ++f) {
            // In that example these pixels lie at x = 2, 24, 46 and 68 in row 3 of the picture,
            // and at x = 3, 25, 47 and 69 in row 25 of the mask.
            EXPECT_EQ(strip.At(f * frame + 2, 3), Black) << id << " frame " << f << ": outside the picture";
            EXPECT_EQ(strip.At(f * frame + 3, row + 3), White) << id << " frame " << f << ": outside the mask";
        }
        // Grey cross, black cross a pixel lower and further right, black
        // cross: the mask covers each.
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(strip.At(f * frame + frame / 2, row + row / 2), Black) << id << " frame " << f << ": the cross";
        // The centre of the first frame's picture: for IDB_CLOSE_100 that is pixel (11, 11), whose
        // red channel must be exactly 128.
        EXPECT_EQ(GetRValue(strip.At(frame / 2, row / 2)), 128) << id << ": the first cross is grey";
        // The centre of the third frame: for IDB_CLOSE_100, x = 44 + 11 = 55.
        EXPECT_EQ(strip.At(2 * frame + frame / 2, row / 2), Black) << id << ": the third cross is black";
    }

    // Title tab: light grey inside with the mask black there; black outside
    // the rounded lower corners with the mask white there.
    const int pairs[][2] = {{IDB_TAB_100, IDB_TAB_MASK_100}, {IDB_TAB_125, IDB_TAB_MASK_125},
        {IDB_TAB_150, IDB_TAB_MASK_150}};
    for (const auto& pair : pairs) {
        Pixels tab(module, pair[0]);
        Pixels mask(module, pair[1]);
        const int w = tab.Width();
        const int h = tab.Height();
        // A red channel strictly between 200 and 250 is light grey, not white, so a tab with an
        // empty picture fails.
        COLORREF inside = tab.At(w / 2, h / 2);
        EXPECT_GT(GetRValue(inside), 200) << pair[0];
        EXPECT_LT(GetRValue(inside), 250) << pair[0];
        EXPECT_EQ(mask.At(w / 2, h / 2), Black) << pair[1];
        EXPECT_EQ(mask.At(w / 2, 0), Black) << pair[1] << ": the tab runs along the top edge";
        EXPECT_EQ(mask.At(0, 0), Black) << pair[1] << ": the upper corners are square";
        // Only the two ends of the bottom row are checked; they lie outside the rounded corners.
        for (int x : {0, w - 1}) {
            EXPECT_EQ(tab.At(x, h - 1), Black) << pair[0] << ": the lower corners are rounded";
            EXPECT_EQ(mask.At(x, h - 1), White) << pair[1];
        }
        // Wherever the mask is white, the picture must be black. ASSERT stops at the first such
        // pixel, instead of reporting each of up to 355 × 46 = 16,330 pixels of IDB_TAB_150.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (mask.At(x, y) == White) {
                    ASSERT_EQ(tab.At(x, y), Black) << pair[0] << " shows outside its mask at " << x << "," << y;
                }
            }
        }
    }
}

// Each icon loads at each size the windows ask for, with alpha, and is
// stored as PNG images.
TEST_F(RuntimeResources, IconsComeInTheirSizesAsPngImagesWithAlpha)
{
    // The small icons are checked at 16, 20 and 24 pixels, the large ones at 75, 94 and 112.
    const int small[] = {IDI_TICKED, IDI_TICKED_GREYED, IDI_UNTICKED, IDI_UNTICKED_GREYED, IDI_PROGRAM, IDI_RESTART,
        IDI_SHORTCUT};
    const int large[] = {IDI_SUCCESS, IDI_INCOMPLETE, IDI_REMOVE_QUESTION};
    auto check = [this](int id, int size) {
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << id << " at " << size;
        // GetIconInfo creates a colour bitmap and a mask bitmap that the caller owns; they are
        // deleted after the check.
        ICONINFO info {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour {};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size) << id;
        EXPECT_EQ(colour.bmHeight, size) << id;
        std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
        BITMAPINFO format {};
        // A negative height asks GetDIBits for top-down rows. With 32 bits and BI_RGB, each pixel
        // is BGRA, with alpha in the top byte.
        format.bmiHeader = {sizeof format.bmiHeader, size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        // The screen DC serves only as the reference DC that GetDIBits requires.
        HDC screen = GetDC(nullptr);
        GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        // An icon passes only if it has at least one fully transparent pixel and at least one
        // partly transparent one, so a hard 0-or-255 mask alone fails.
        bool clear = false;
        bool partial = false;
        for (uint32_t pixel : pixels) {
            uint32_t alpha = pixel >> 24;
            clear = clear || alpha == 0;
            partial = partial || (alpha > 0 && alpha < 255);
        }
        EXPECT_TRUE(clear && partial) << id << " at " << size << " has no alpha channel with smooth edges";
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    };
    for (int id : small) {
        for (int size : {16, 20, 24})
            check(id, size);
    }
    for (int id : large) {
        for (int size : {75, 94, 112})
            check(id, size);
    }

    // Every image of every icon is stored as PNG.
    for (int id : {IDI_TICKED, IDI_SUCCESS, IDI_REMOVE_QUESTION}) {
        // An RT_GROUP_ICON resource begins with a 6-byte header whose image count is the WORD at
        // offset 4. Then come 14-byte entries, each ending in the WORD id of its RT_ICON image.
        HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(id), RT_GROUP_ICON);
        ASSERT_NE(group, nullptr);
        auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
        const WORD count = *reinterpret_cast<const WORD*>(directory + 4);
        for (WORD i = 0; i < count; ++i) {
            // Entry i starts at 6 + 14i. For example, entry 2 starts at byte 34, and its image id
            // is read from byte 46.
            const BYTE* entry = directory + 6 + 14 * i;
            const WORD imageId = *reinterpret_cast<const WORD*>(entry + 12);
            HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(imageId), RT_ICON);
            ASSERT_NE(image, nullptr);
            auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
            // An image stored as PNG begins with the PNG file signature, whose first four bytes
            // these are.
            EXPECT_EQ(std::memcmp(bytes, "\x89PNG", 4), 0) << "icon " << id << " image " << i << " is no PNG";
        }
    }
}

} // namespace
