// The runtime's manifest as Windows reads it from zelto-setup.exe. The
// installer's windows read the display's DPI once and lay themselves out
// for it: they declare system DPI awareness, so that on a monitor of
// another scale Windows scales them whole, never per-monitor awareness,
// which would leave them clipped and half-painted there. (Wine 8 makes
// every process per-monitor aware, whatever its manifest says, so the
// awareness of a started runtime tells nothing here; the settings are read
// through an activation context made from the manifest, as the loader
// reads them.)
#include "process.h"
#include "text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

const wchar_t Settings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const wchar_t Settings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
const wchar_t NotDeclared[] = L"(not declared)";

std::wstring RuntimePath()
{
    return ProgramFolder() + L"zelto-setup.exe";
}

std::string RuntimeManifestText()
{
    HMODULE module =
        LoadLibraryExW(RuntimePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return "";
    std::string text;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    if (loaded)
        text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

// The activation context Windows makes from the runtime's manifest
// (RT_MANIFEST 1) when it starts it.
class RuntimeActivationContext {
public:
    RuntimeActivationContext()
    {
        const std::wstring path = RuntimePath();
        ACTCTXW description {};
        description.cbSize = sizeof description;
        description.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        description.lpSource = path.c_str();
        description.lpResourceName = MAKEINTRESOURCEW(1);
        handle_ = CreateActCtxW(&description);
    }
    ~RuntimeActivationContext()
    {
        if (Made())
            ReleaseActCtx(handle_);
    }
    RuntimeActivationContext(const RuntimeActivationContext&) = delete;
    RuntimeActivationContext& operator=(const RuntimeActivationContext&) = delete;

    bool Made() const { return handle_ != INVALID_HANDLE_VALUE; }
    // A windowsSettings value as Windows reads it, or NotDeclared.
    std::wstring Setting(const wchar_t* settingsNamespace, const wchar_t* name) const
    {
        wchar_t value[256] = {};
        SIZE_T written = 0;
        if (!QueryActCtxSettingsW(0, handle_, settingsNamespace, name, value, 256, &written))
            return NotDeclared;
        return value;
    }

private:
    HANDLE handle_;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(RuntimeManifest, DeclaresSystemDpiAwarenessAndNotPerMonitor)
{
    RuntimeActivationContext manifest;
    ASSERT_TRUE(manifest.Made()) << "Windows made no activation context from zelto-setup.exe's manifest";
    const std::wstring dpiAware = manifest.Setting(Settings2005, L"dpiAware");
    EXPECT_EQ(Lower(Narrow(dpiAware)), "true") << "dpiAware is " << Narrow(dpiAware) << ", not system awareness";
    // Read before dpiAware where Windows knows it (Windows 10 1607 on).
    const std::wstring dpiAwareness = manifest.Setting(Settings2016, L"dpiAwareness");
    EXPECT_TRUE(dpiAwareness == NotDeclared || Lower(Narrow(dpiAwareness)) == "system")
        << "dpiAwareness is " << Narrow(dpiAwareness);
    EXPECT_EQ(Lower(RuntimeManifestText()).find("permonitor"), std::string::npos)
        << "the manifest names per-monitor awareness";
}

} // namespace
