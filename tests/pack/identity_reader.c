/* Reads what Windows shows of an executable's identity, through the calls
   Explorer and the file properties use, for the packer tests under Wine:

     identity_reader FILE ICON_OUT

   writes the main icon (the first icon group with its images, rebuilt as
   an .ico file) to ICON_OUT and prints, one per line in UTF-8:
     fixed FILEVERSION PRODUCTVERSION    from VS_FIXEDFILEINFO
     translation LANG CODEPAGE
     string NAME=VALUE                   for each name that has a value
     pixel RRGGBB                        the centre of the large icon as drawn */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <shellapi.h>

/* These names are looked up in the string table of the first translation, in this order. Each name
   with a non-empty value prints one "string" line. */
static const wchar_t* const stringNames[] = {
    L"CompanyName",
    L"FileDescription",
    L"FileVersion",
    L"InternalName",
    L"LegalCopyright",
    L"LegalTrademarks",
    L"OriginalFilename",
    L"ProductName",
    L"ProductVersion",
    L"Comments",
};

/* Converts into a 4096-byte buffer and writes straight to the standard output handle, bypassing
   the C library's stdout buffer; this is why callers flush stdout around it. The length includes
   the terminating zero, so length - 1 bytes are written, and a result of 0 or 1 writes nothing. */
static void PrintUtf8(const wchar_t* text)
{
    char bytes[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    DWORD written;
    if (length > 1)
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, length - 1, &written, NULL);
}

/* Callback for EnumResourceNamesW: it stores the first name in *found and returns FALSE, so the
   enumeration ends after that one. A string name is duplicated; an integer id is kept as it is. */
static BOOL CALLBACK TakeFirstName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found)
{
    (void)module;
    (void)type;
    *(LPWSTR*)found = IS_INTRESOURCE(name) ? name : _wcsdup(name);
    return FALSE;
}

/* Returns NULL when the resource does not exist. In that case *size keeps whatever value the
   caller set. */
static const BYTE* Resource(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD* size)
{
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return NULL;
    *size = SizeofResource(module, found);
    return LockResource(LoadResource(module, found));
}

/* The .ico file of the first icon group: header, entries, then the images. */
static int WriteMainIcon(HMODULE module, const wchar_t* path)
{
    /* groupName stays NULL when the module has no icon group, because the callback is then never
       called. */
    LPWSTR groupName = NULL;
    EnumResourceNamesW(module, (LPCWSTR)RT_GROUP_ICON, TakeFirstName, (LONG_PTR)&groupName);
    DWORD groupSize = 0;
    const BYTE* group = groupName ? Resource(module, groupName, (LPCWSTR)RT_GROUP_ICON, &groupSize) : NULL;
    if (!group || groupSize < 6)
        return 0;
    /* A group resource starts with a 6-byte header whose third WORD is the image count. The
       14-byte entries follow it. */
    WORD count = *(const WORD*)(group + 4);
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written;
    WriteFile(out, group, 6, &written, NULL);
    /* In the .ico file each entry takes 16 bytes: the group entry's first 12 bytes, then a 4-byte
       file offset in place of the 2-byte resource id. The first image follows the directory, at 6
       + 16 × 3 = 54 for three images, and each next offset adds the size held in the entry's bytes
       8 to 11. */
    DWORD offset = 6 + 16 * count;
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = group + 6 + 14 * i;
        WriteFile(out, entry, 12, &written, NULL);
        WriteFile(out, &offset, 4, &written, NULL);
        offset += *(const DWORD*)(entry + 8);
    }
    for (WORD i = 0; i < count; ++i) {
        /* Images are written in entry order, each fetched by the RT_ICON id held in the entry's
           last two bytes. */
        WORD id = *(const WORD*)(group + 6 + 14 * i + 12);
        DWORD size = 0;
        const BYTE* image = Resource(module, MAKEINTRESOURCEW(id), (LPCWSTR)RT_ICON, &size);
        if (image)
            WriteFile(out, image, size, &written, NULL);
    }
    CloseHandle(out);
    return 1;
}

static void PrintVersionInformation(const wchar_t* file)
{
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    /* A size of 0 means the file has no version resource. */
    if (size <= 1) {
        puts("no version information");
        fflush(stdout);
        return;
    }
    void* data = malloc(size);
    GetFileVersionInfoW(file, 0, size, data);
    VS_FIXEDFILEINFO* fixed;
    UINT length;
    /* Each 32-bit half of the fixed info holds two 16-bit parts, high word first: 0x00020001 and
       0x00000007 print as 2.1.0.7. */
    if (VerQueryValueW(data, L"\\", (void**)&fixed, &length) && length)
        printf("fixed %lu.%lu.%lu.%lu %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
            fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16,
            fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
    WORD* translation;
    /* Only the first translation is used. Its language and code page, written in hex, also name
       the string table, so 0409 and 1200 lead to \StringFileInfo\040904b0\. */
    if (VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&translation, &length) && length >= 4) {
        printf("translation %04x %u\n", translation[0], translation[1]);
        fflush(stdout);
        for (size_t i = 0; i < sizeof stringNames / sizeof *stringNames; ++i) {
            wchar_t query[128];
            wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], stringNames[i]);
            wchar_t* value;
            if (!VerQueryValueW(data, query, (void**)&value, &length) || !length)
                continue;
            PrintUtf8(L"string ");
            PrintUtf8(stringNames[i]);
            PrintUtf8(L"=");
            PrintUtf8(value);
            PrintUtf8(L"\n");
        }
    }
    fflush(stdout);
    free(data);
}

/* The large icon as the shell extracts it, drawn on white. */
static void PrintIconCentre(const wchar_t* file)
{
    HICON large = NULL;
    /* Index 0 is the icon the shell shows for the file. Any result other than exactly one large
       icon prints "pixel none". */
    if (ExtractIconExW(file, 0, &large, NULL, 1) != 1 || !large) {
        puts("pixel none");
        return;
    }
    int size = GetSystemMetrics(SM_CXICON);
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, size, size};
    /* The bitmap is filled white first, so a transparent pixel at the centre reads as ffffff. */
    FillRect(dc, &all, GetStockObject(WHITE_BRUSH));
    DrawIconEx(dc, 0, 0, large, size, size, 0, NULL, DI_NORMAL);
    COLORREF centre = GetPixel(dc, size / 2, size / 2);
    printf("pixel %02x%02x%02x\n", GetRValue(centre), GetGValue(centre), GetBValue(centre));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
    DestroyIcon(large);
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        puts("usage: identity_reader FILE ICON_OUT");
        return 2;
    }
    /* Loaded as a data file, so only its resources are mapped and none of its code runs. The
       version and pixel parts reopen the file by its path after the module has been freed. */
    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        printf("cannot load (error %lu)\n", GetLastError());
        return 1;
    }
    if (!WriteMainIcon(module, argv[2]))
        puts("no icon group");
    fflush(stdout);
    FreeLibrary(module);
    PrintVersionInformation(argv[1]);
    PrintIconCentre(argv[1]);
    return 0;
}
