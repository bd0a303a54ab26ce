/*
 * Exercises the growable pointer array, the tagged string list built on it, and the byte buffer,
 * pinning down exact capacities, what out-of-range indexes do, and how text is split. Each test
 * builds a fresh container, fills it with addresses from a static int array or with literal
 * strings, and compares the result against a table of expected cases. The helpers turn contents
 * back into slot indexes or std::wstrings so gtest can compare whole vectors. The split tests seed
 * a stale entry first to show that splitting replaces earlier contents, and the buffer tests set
 * the cursors directly to see how Resize and Free clamp or reset them.
 */
#include "core/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Distinct addresses to store; the arrays never dereference them.
int slots[600];

// Returns the address of slots[i], so i must stay within 0..599; the largest index these tests use
// is 240.
void* Slot(int i)
{
    return &slots[i];
}

std::vector<int> SlotIndexes(const XPtrArray& array)
{
    std::vector<int> indexes;
    for (int i = 0; i < array.Count(); ++i) {
        // Pointer subtraction recovers the index that was passed to Slot, which only works for
        // pointers that came from Slot.
        indexes.push_back(static_cast<int>(static_cast<int*>(array[i]) - slots));
    }
    return indexes;
}

std::vector<std::wstring> Entries(const XStringList& list)
{
    std::vector<std::wstring> entries;
    for (int i = 0; i < list.Count(); ++i) {
        entries.push_back(list.Get(i)->Text());
    }
    return entries;
}

// Spells CR and LF as <CR> and <LF> so failure messages show where the line breaks were; other
// characters are narrowed by truncation, which is enough for the ASCII test texts.
std::string Describe(const std::wstring& text)
{
    std::string out;
    for (wchar_t ch : text) {
        if (ch == L'\r') {
            out += "<CR>";
        } else if (ch == L'\n') {
            out += "<LF>";
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

} // namespace

// Capacity starts at 16 inline slots, and each overflow adds an increment that starts at 32 and
// doubles: 16 -> 48 (+32) -> 112 (+64) -> 240 (+128) -> 496 (+256).
TEST(XPtrArray, GrowsBy32DoublingFrom16InlineSlots)
{
    struct Case {
        int adds;
        int capacity;
    };
    const Case cases[] = {
        {0, 16},
        {16, 16},
        {17, 48},
        {48, 48},
        {49, 112},
        {113, 240},
        {241, 496},
    };
    for (const Case& c : cases) {
        XPtrArray array;
        for (int i = 0; i < c.adds; ++i) {
            // Add returns the pointer it stored, so each return value is checked too.
            EXPECT_EQ(Slot(i), array.Add(Slot(i)));
        }
        EXPECT_EQ(c.capacity, array.CapacityForTest()) << c.adds << " adds";
        ASSERT_EQ(c.adds, array.Count());
        for (int i = 0; i < c.adds; ++i) {
            ASSERT_EQ(Slot(i), array[i]) << "slot " << i << " after " << c.adds << " adds";
        }
    }
}

TEST(XPtrArray, ClearFreesTheSlotsAndRestartsGrowthAt32)
{
    struct Case {
        int adds;
        int capacity;
    };
    // Clear leaves capacity 0 rather than going back to the inline slots, so the first add
    // allocates 32, then 32+64=96 and 96+128=224.
    const Case cases[] = {{0, 0}, {1, 32}, {32, 32}, {33, 96}, {97, 224}};
    for (const Case& c : cases) {
        XPtrArray array;
        for (int i = 0; i < 20; ++i) {
            array.Add(Slot(i));
        }
        array.Clear();
        EXPECT_EQ(0, array.Count());
        for (int i = 0; i < c.adds; ++i) {
            array.Add(Slot(i));
        }
        EXPECT_EQ(c.capacity, array.CapacityForTest()) << c.adds << " adds after Clear";
        ASSERT_EQ(c.adds, array.Count());
        for (int i = 0; i < c.adds; ++i) {
            ASSERT_EQ(Slot(i), array[i]) << "slot " << i;
        }
    }
}

TEST(XPtrArray, InsertAtOutsideTheRangeAppends)
{
    struct Case {
        int index;
        std::vector<int> expected;
    };
    // Array holds 0, 1, 2; slot 9 is inserted.
    const Case cases[] = {
        {0, {9, 0, 1, 2}},
        {1, {0, 9, 1, 2}},
        {2, {0, 1, 9, 2}},
        {3, {0, 1, 2, 9}},
        {-1, {0, 1, 2, 9}},
        {8, {0, 1, 2, 9}},
    };
    for (const Case& c : cases) {
        XPtrArray array;
        for (int i = 0; i < 3; ++i) {
            array.Add(Slot(i));
        }
        array.InsertAt(c.index, Slot(9));
        EXPECT_EQ(c.expected, SlotIndexes(array)) << "InsertAt(" << c.index << ")";
    }
}

TEST(XPtrArray, InsertAtGrowsAFullArray)
{
    XPtrArray array;
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i) {
        array.Add(Slot(i));
        expected.push_back(i);
    }
    array.InsertAt(5, Slot(99));
    expected.insert(expected.begin() + 5, 99);
    // Inserting into 16 full inline slots triggers the same first growth as a 17th Add: 16 + 32 =
    // 48.
    EXPECT_EQ(48, array.CapacityForTest());
    EXPECT_EQ(expected, SlotIndexes(array));

    array.Clear();
    // A cleared array has zero capacity, so this InsertAt must allocate before storing.
    array.InsertAt(0, Slot(7));
    EXPECT_EQ(std::vector<int> {7}, SlotIndexes(array));
}

TEST(XPtrArray, RemoveAtOutsideTheRangeDoesNothing)
{
    struct Case {
        int index;
        std::vector<int> expected;
    };
    // Index 3 is the last element and is removed; 4 (equal to Count) and -1 leave the array
    // unchanged.
    const Case cases[] = {
        {0, {1, 2, 3}},
        {2, {0, 1, 3}},
        {3, {0, 1, 2}},
        {4, {0, 1, 2, 3}},
        {-1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        XPtrArray array;
        for (int i = 0; i < 4; ++i) {
            array.Add(Slot(i));
        }
        array.RemoveAt(c.index);
        EXPECT_EQ(c.expected, SlotIndexes(array)) << "RemoveAt(" << c.index << ")";
    }
}

TEST(XStringList, AddStringSetsTheTagAndOwnsACopy)
{
    WCHAR source[] = L"value";
    XStringList list;
    list.AddString(source, 42);
    // A null text gives an empty entry, and when no tag is passed, as in the next call, it
    // defaults to 0.
    list.AddString(nullptr, -1);
    list.AddString(L"plain");
    // Changing the source after adding shows that the list kept its own copy of the text.
    source[0] = L'X';

    ASSERT_EQ(3, list.Count());
    EXPECT_STREQ(L"value", list.Get(0)->Text());
    EXPECT_EQ(42, list.Get(0)->Tag);
    EXPECT_TRUE(list.Get(1)->IsEmpty());
    EXPECT_EQ(-1, list.Get(1)->Tag);
    EXPECT_EQ(0, list.Get(2)->Tag);
}

TEST(XStringList, InsertAndRemoveFollowTheArrayBounds)
{
    XStringList list;
    list.AddString(L"b");
    // Order of effects: {b} -> {a,b} -> -1 appends {a,b,d} -> {a,b,c,d} -> 50 appends e.
    list.InsertString(0, L"a");
    list.InsertString(-1, L"d");
    list.InsertString(2, L"c");
    list.InsertString(50, L"e");
    EXPECT_EQ((std::vector<std::wstring> {L"a", L"b", L"c", L"d", L"e"}), Entries(list));

    // Index 5 equals Count and -1 is negative, so both removals are ignored.
    list.RemoveString(5);
    list.RemoveString(-1);
    EXPECT_EQ(5, list.Count());
    list.RemoveString(1);
    // After "b" is removed, index 3 holds "e".
    list.RemoveString(3);
    EXPECT_EQ((std::vector<std::wstring> {L"a", L"c", L"d"}), Entries(list));

    // DeleteAll drops capacity to 0, so the next add allocates a fresh block of 32.
    list.DeleteAll();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(0, list.CapacityForTest());
    list.AddString(L"again");
    EXPECT_EQ(32, list.CapacityForTest());
    EXPECT_EQ(std::vector<std::wstring> {L"again"}, Entries(list));
}

TEST(XStringList, ContainsFoldsOnlyAsciiLettersWhenAsked)
{
    XStringList list;
    list.AddString(L"ABC");
    list.AddString(L"\u00c9t\u00e9");
    struct Case {
        const WCHAR* text;
        bool ignoreCase;
        bool expected;
    };
    // Only ASCII letters fold: the accented letters with swapped case do not match, and neither do
    // prefixes, longer texts or a null text.
    const Case cases[] = {
        {L"abc", true, true},
        {L"abc", false, false},
        {L"ABC", false, true},
        {L"AB", true, false},
        {L"ABCD", true, false},
        {L"\u00e9T\u00c9", true, false},
        {L"\u00c9T\u00e9", true, true},
        {nullptr, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, list.Contains(c.text, c.ignoreCase))
            << "Contains(\"" << XString(c.text).ToNarrow() << "\", " << c.ignoreCase << ")";
    }
    EXPECT_FALSE(XStringList().Contains(L"", true));
}

TEST(XStringList, AddAllAppendsIndependentCopiesWithTags)
{
    XStringList source;
    source.AddString(L"one", 1);
    source.AddString(L"two", 2);
    XStringList target;
    target.AddString(L"zero", 0);

    target.AddAll(source);
    // Changing and then deleting the source shows that target holds independent copies.
    source.Get(0)->Assign(L"changed");
    source.DeleteAll();

    ASSERT_EQ((std::vector<std::wstring> {L"zero", L"one", L"two"}), Entries(target));
    EXPECT_EQ(1, target.Get(1)->Tag);
    EXPECT_EQ(2, target.Get(2)->Tag);

    // Appending a list to itself copies each of its three entries once, giving six, with tags
    // carried along.
    target.AddAll(target);
    EXPECT_EQ(6, target.Count());
    EXPECT_EQ(2, target.Get(5)->Tag);
}

TEST(SplitLines, OnlyCarriageReturnsSplit)
{
    struct Case {
        std::wstring text;
        std::vector<std::wstring> expected;
    };
    // Only CR ends a line, and LFs right after a CR are skipped, while a lone LF stays in the
    // text. A trailing CR yields no empty last entry, but "a\r\n\r\n" still gives an empty second
    // line.
    const Case cases[] = {
        {L"a\r\nb", {L"a", L"b"}},
        {L"a\r\n", {L"a"}},
        {L"a\r\r\nb", {L"a", L"", L"b"}},
        {L"\r\nx", {L"", L"x"}},
        {L"a\nb\n", {L"a\nb\n"}},
        {L"", {}},
        {L"a\rb", {L"a", L"b"}},
        {L"a\r\n\n\nb", {L"a", L"b"}},
        {L"a\r\n\r\n", {L"a", L""}},
        {L"one line", {L"one line"}},
    };
    for (const Case& c : cases) {
        XStringList list;
        // The stale entry must be gone afterwards, which shows that splitting replaces the list
        // instead of appending.
        list.AddString(L"stale");
        list.SplitLines(XString(c.text.c_str()));
        EXPECT_EQ(c.expected, Entries(list)) << "\"" << Describe(c.text) << "\"";
    }
}

TEST(SplitAtMarker, SplitsAtEveryMarkerAsWritten)
{
    struct Case {
        const WCHAR* text;
        std::vector<std::wstring> expected;
    };
    // Matching is exact and case-sensitive. Unlike SplitLines, a marker at either end yields an
    // empty piece, and two adjacent markers give an empty middle piece.
    const Case cases[] = {
        {L"A{force32bitinstallif}B", {L"A", L"B"}},
        {L"{force32bitinstallif}", {L"", L""}},
        {L"", {}},
        {L"setup64.exe", {L"setup64.exe"}},
        {L"{force32bitinstallif}B", {L"", L"B"}},
        {L"A{force32bitinstallif}", {L"A", L""}},
        {L"A{force32bitinstallif}{force32bitinstallif}C", {L"A", L"", L"C"}},
        {L"A{FORCE32BITINSTALLIF}B", {L"A{FORCE32BITINSTALLIF}B"}},
        {L"A{force32bit}B", {L"A{force32bit}B"}},
    };
    for (const Case& c : cases) {
        XStringList list;
        list.AddString(L"stale");
        list.SplitAtMarker(XString(c.text), L"{force32bitinstallif}");
        EXPECT_EQ(c.expected, Entries(list)) << "\"" << XString(c.text).ToNarrow() << "\"";
    }
}

// Even a zero-size request allocates one byte, so Data() is non-null while Size() stays 0.
TEST(XBuffer, ResizeToZeroOnAnEmptyBufferHoldsOneByte)
{
    XBuffer buffer;
    EXPECT_TRUE(buffer.Resize(0, false));
    EXPECT_NE(nullptr, buffer.Data());
    EXPECT_EQ(0u, buffer.Size());
    EXPECT_EQ(1u, buffer.Capacity());
}

TEST(XBuffer, ResizeKeepsTheBlockOnlyWhenItIsLargeEnough)
{
    XBuffer buffer;
    ASSERT_TRUE(buffer.Resize(64, false));
    std::memset(buffer.Data(), 0xAB, 64);
    buffer.readCursor = 40;
    buffer.writeCursor = 60;

    // Shrinking keeps the 64-byte block and its bytes, and clamps both cursors (40 and 60) down to
    // the new size of 16.
    ASSERT_TRUE(buffer.Resize(16, false));
    EXPECT_EQ(16u, buffer.Size());
    EXPECT_EQ(64u, buffer.Capacity());
    EXPECT_EQ(16u, buffer.readCursor);
    EXPECT_EQ(16u, buffer.writeCursor);
    for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(0xAB, buffer.Data()[i]) << "byte " << i;
    }

    // Growing back within capacity with zeroing on clears all 64 bytes, not just the 48 beyond the
    // old size.
    ASSERT_TRUE(buffer.Resize(64, true));
    EXPECT_EQ(64u, buffer.Capacity());
    for (uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(0, buffer.Data()[i]) << "byte " << i;
    }

    buffer.readCursor = 10;
    // A size above capacity allocates exactly 1000 bytes; readCursor 10 is below the new size and
    // so is kept.
    ASSERT_TRUE(buffer.Resize(1000, true));
    EXPECT_EQ(1000u, buffer.Size());
    EXPECT_EQ(1000u, buffer.Capacity());
    EXPECT_EQ(10u, buffer.readCursor);
    for (uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(0, buffer.Data()[i]) << "byte " << i;
    }
}

TEST(XBuffer, FreeResetsEveryMember)
{
    XBuffer buffer;
    ASSERT_TRUE(buffer.Resize(32, true));
    buffer.readCursor = 3;
    buffer.writeCursor = 5;
    buffer.Free();
    EXPECT_EQ(nullptr, buffer.Data());
    EXPECT_EQ(0u, buffer.Size());
    EXPECT_EQ(0u, buffer.Capacity());
    EXPECT_EQ(0u, buffer.readCursor);
    EXPECT_EQ(0u, buffer.writeCursor);
    // After Free the next Resize allocates exactly the requested 8 bytes.
    EXPECT_TRUE(buffer.Resize(8, false));
    EXPECT_EQ(8u, buffer.Capacity());
}
