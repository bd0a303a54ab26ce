// Shortcuts through the shell's own link objects, COM servers registered
// by their export or by regsvr32, and App Paths entries.
#include "engine/shellintegration.h"

#include "core/comptr.h"
#include "enginekit.h"
#include "msgbox.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// Each field is empty unless ReadLink loaded the shortcut, because the struct starts empty and
// ReadLink returns it unchanged on any failure.
struct LinkContents {
    std::wstring target;
    std::wstring arguments;
    std::wstring workingFolder;
};

// Read through the shell's link object, independently of ResolveShortcut.
LinkContents ReadLink(const std::wstring& file)
{
    // If creating the link object, querying IPersistFile or loading the file fails, the empty
    // contents are returned. A test that compares them with an expected path then fails instead of
    // crashing.
    LinkContents contents;
    ComPointer<IShellLinkW> link;
    ComPointer<IPersistFile> persist;
    // The || chain short-circuits. QueryInterface runs only once link holds an object, and Load
    // runs only once persist does.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Receive()))
        || FAILED(link->QueryInterface(IID_IPersistFile, persist.Receive()))
        || FAILED(persist->Load(file.c_str(), STGM_READ)))
        return contents;
    // One MAX_PATH buffer is reused for all three reads. It is zeroed first, so a getter that
    // writes nothing yields an empty string.
    wchar_t text[MAX_PATH] = {};
    link->GetPath(text, MAX_PATH, nullptr, 0);
    contents.target = text;
    // Clearing the first character before each later read keeps a getter that writes nothing from
    // copying the previous field's text.
    text[0] = 0;
    link->GetArguments(text, MAX_PATH);
    contents.arguments = text;
    text[0] = 0;
    link->GetWorkingDirectory(text, MAX_PATH);
    contents.workingFolder = text;
    return contents;
}

// The fixture initializes COM around each test for the shell link object. The restore and scratch
// members are constructed before SetUp and destroyed after TearDown.
class ShellIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }

    SettingsScope restore;
    ScratchFolder scratch;
};

TEST_F(ShellIntegrationTest, ShortcutIsCreatedInANewFolderOverwrittenAndResolvedBack)
{
    const std::wstring app = scratch / L"App\\app.exe";
    CreateDirectoryW((scratch / L"App").c_str(), nullptr);
    WriteBytes(app, "program");
    WriteBytes(scratch / L"App\\other.exe", "program");
    // The trailing backslash makes <Destination>app.exe expand to scratch\App\app.exe. The ".." in
    // the link path then places the shortcut under scratch\Start Menu, beside App.
    Settings().installFolder.Assign((scratch / L"App\\").c_str());
    const std::wstring link = scratch / L"Start Menu\\Programs\\Zelto App\\App.lnk";

    // As a "[CreateIcon]" entry gives it: macros, and the working folder
    // taken from the target before expansion.
    ASSERT_TRUE(SUCCEEDED(CreateShortcut(XString(L"<Destination>..\\Start Menu\\Programs\\Zelto App\\App.lnk"),
        ScriptShortcut(XString(L"<Destination>app.exe"), XString(L"--open <Destination>doc.txt")))));
    // Only the App folder was created above, so CreateShortcut itself must create Start
    // Menu\Programs\Zelto App.
    ASSERT_TRUE(FileExists(link)) << "the shortcut's folder was not created";
    LinkContents contents = ReadLink(link);
    // The comparison ignores letter case, since the path the shell link reports may differ in case
    // from the one built here.
    EXPECT_EQ(_wcsicmp(contents.target.c_str(), app.c_str()), 0) << Narrow(contents.target);
    EXPECT_EQ(contents.arguments, L"--open " + scratch.Path() + L"App\\doc.txt");
    // The working folder is the target's folder, kept with its trailing backslash.
    EXPECT_EQ(contents.workingFolder, scratch / L"App\\");

    // A second shortcut is written at the same path, this time from a plain path with empty
    // arguments. ReadLink must then see the new target, not the first.
    ASSERT_TRUE(SUCCEEDED(CreateShortcut(XString(link.c_str()),
        ScriptShortcut(XString((scratch / L"App\\other.exe").c_str()), XString(L"")))));
    contents = ReadLink(link);
    EXPECT_EQ(_wcsicmp(contents.target.c_str(), (scratch / L"App\\other.exe").c_str()), 0) << "not overwritten";
    EXPECT_EQ(contents.arguments, L"");

    // resolved starts non-empty, so the failing call below must clear it for IsEmpty to hold.
    XString resolved(L"left over");
    EXPECT_TRUE(ResolveShortcut(XString(link.c_str()), resolved));
    EXPECT_EQ(_wcsicmp(resolved.Text(), (scratch / L"App\\other.exe").c_str()), 0) << Narrow(resolved.Text());
    EXPECT_FALSE(ResolveShortcut(XString((scratch / L"missing.lnk").c_str()), resolved));
    EXPECT_TRUE(resolved.IsEmpty()) << "a missing shortcut leaves no target";
}

TEST_F(ShellIntegrationTest, OnlyDllAndOcxFilesAreQueuedForRegistration)
{
    struct QueueCase {
        const wchar_t* path;
        bool queued;
    };
    // Upper, lower and mixed case extensions all queue. Only the final extension counts, and a
    // bare name "dll" with no dot does not queue.
    const QueueCase cases[] = {
        {L"C:\\App\\server.dll", true},
        {L"C:\\App\\SERVER.DLL", true},
        {L"C:\\App\\control.Ocx", true},
        {L"C:\\App\\server.dll.bak", false},
        {L"C:\\App\\app.exe", false},
        {L"C:\\App\\dll", false},
    };
    // The list is emptied before and after the test, so only these cases are compared and none
    // remain for later tests.
    Settings().dllRegistrations.DeleteAll();
    std::vector<std::wstring> expected;
    for (const QueueCase& c : cases) {
        QueueDllRegistration(XString(c.path));
        if (c.queued)
            expected.push_back(c.path);
    }
    // The queued paths must match expected in the order they were queued, with their text
    // unchanged.
    std::vector<std::wstring> queued;
    for (int i = 0; i < Settings().dllRegistrations.Count(); ++i)
        queued.push_back(Settings().dllRegistrations.Get(i)->Text());
    EXPECT_EQ(queued, expected);
    Settings().dllRegistrations.DeleteAll();
}

// A DLL with the export registers itself; one this 32-bit process cannot
// load (a 64-bit one) goes to regsvr32 once, silently, with its path
// quoted. A DLL whose export table lacks the function is never loaded, in
// this process or by regsvr32, nor is a file that is no image at all.
TEST_F(ShellIntegrationTest, DllsRegisterThroughTheirExportOrRegsvr32AndTheListEmpties)
{
    // Markers are cleared on entry and exit, so every count below comes from this RegisterDlls
    // call alone.
    ClearMarkers();
    const std::wstring folder = scratch / L"Com Servers\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    // Two of the names hold a space, which the regsvr32 command line must quote.
    const wchar_t* const servers[] = {L"marker-server.dll", L"marker-plain.dll", L"marker server64.dll",
        L"marker plain64.dll"};
    for (const wchar_t* name : servers)
        ASSERT_TRUE(CopyFileW(Program(name).c_str(), (folder + name).c_str(), FALSE)) << Narrow(name);
    // notes.dll is queued but is not an image, so neither registration path may load it.
    WriteBytes(folder + L"notes.dll", "not an image");
    Settings().dllRegistrations.DeleteAll();
    for (const wchar_t* name : servers)
        QueueDllRegistration(XString((folder + name).c_str()));
    QueueDllRegistration(XString((folder + L"notes.dll").c_str()));

    // The answerer is given no answers, and Finish reports the boxes that were shown. It must
    // report none.
    BoxAnswerer user({});
    RegisterDlls();
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>()) << "registration is silent";

    EXPECT_EQ(MarkerCount(L"marker-server.dll registered"), 1u);
    EXPECT_EQ(MarkerCount(L"marker-plain.dll loaded"), 0u) << "the DLL without the export was loaded";
    // The 64-bit registration is checked only on 64-bit Windows. The plain64 check below holds on
    // either platform.
    if (On64BitWindows()) {
        EXPECT_EQ(MarkerCount(L"marker server64.dll registered"), 1u)
            << "regsvr32 did not register the 64-bit DLL once";
    }
    EXPECT_EQ(MarkerCount(L"marker plain64.dll loaded"), 0u) << "the 64-bit DLL without the export went to regsvr32";
    // RegisterDlls empties the list whatever happened to each entry.
    EXPECT_EQ(Settings().dllRegistrations.Count(), 0);
    // DeleteFileW fails on a DLL whose image is still mapped. A successful delete shows each
    // module was released after registration.
    for (const wchar_t* name : servers)
        EXPECT_TRUE(DeleteFileW((folder + name).c_str())) << Narrow(name) << " is still held";
    DeleteFileW((folder + L"notes.dll").c_str());
    ClearMarkers();
}

// What the installer reads of a file before it loads it for registration:
// the export table, as GetProcAddress would find the names in it.
TEST_F(ShellIntegrationTest, TheExportTableTellsWhichFilesHaveARegistrationFunction)
{
    struct ExportCase {
        const wchar_t* file;
        bool registers;
        bool unregisters;
    };
    const ExportCase cases[] = {
        {L"marker-server.dll", true, true},
        {L"marker server64.dll", true, true},
        {L"marker-plain.dll", false, false},
        {L"marker plain64.dll", false, false},
        {L"recorder.exe", false, false},
    };
    for (const ExportCase& c : cases) {
        const XString path(Program(c.file).c_str());
        // false selects DllRegisterServer and true selects DllUnregisterServer, as the failure
        // messages name them.
        EXPECT_EQ(ExportsServerFunction(path, false), c.registers) << Narrow(c.file) << ": DllRegisterServer";
        EXPECT_EQ(ExportsServerFunction(path, true), c.unregisters) << Narrow(c.file) << ": DllUnregisterServer";
    }
    const std::wstring text = scratch / L"notes.dll";
    // The file starts with "MZ", so a check of the first two bytes alone would pass. The rest is
    // not an image.
    WriteBytes(text, "MZ not an image");
    EXPECT_FALSE(ExportsServerFunction(XString(text.c_str()), false)) << "a text file named .dll";
    EXPECT_FALSE(ExportsServerFunction(XString((scratch / L"missing.dll").c_str()), false))
        << "a file that is not there";
    DeleteFileW(text.c_str());
}

TEST_F(ShellIntegrationTest, ProgramsAreEnteredUnderAppPathsWhateverTheCaseOfTheirExtension)
{
    // The key name keeps the program's own letter case, ".Exe".
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zelto Tool.Exe";
    Settings().installFolder.Assign((scratch / L"Tools\\").c_str());
    RegisterAppPath(XString(L"<Destination>Zelto Tool.Exe"));
    // The default value is the program's full path, and Path is its folder with a trailing
    // backslash.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L""), scratch / L"Tools\\Zelto Tool.Exe");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Path"), scratch / L"Tools\\");
    // The key is removed so it does not outlive the test on the machine.
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, key);

    const std::wstring readme = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zelto-readme.txt";
    RegisterAppPath(XString(L"<Destination>zelto-readme.txt"));
    // A .txt file gets no App Paths key at all.
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, readme)) << "only programs are entered";
}

// Another application's entry for a program of the same name stays as it
// was; one that names this very program (an earlier install's) is ours.
TEST_F(ShellIntegrationTest, AnAppPathsEntryOfAnotherApplicationIsLeftAsItWas)
{
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zelto-write.exe";
    const std::wstring theirs = L"C:\\Program Files\\Other Vendor\\zelto-write.exe";
    Settings().installFolder.Assign((scratch / L"Ours\\").c_str());
    // An empty before means no value is written, so that case starts without a key.
    const struct {
        const char* name;
        std::wstring before;
        std::wstring after;
    } cases[] = {
        {"another application's entry", theirs, theirs},
        {"an earlier install's entry, in other letter case", scratch / L"OURS\\ZELTO-WRITE.EXE",
            scratch / L"Ours\\zelto-write.exe"},
        {"no entry", L"", scratch / L"Ours\\zelto-write.exe"},
    };
    for (const auto& c : cases) {
        // Each case starts from no key, and only its own before value is written.
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, key);
        if (!c.before.empty())
            WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"", c.before);
        // Only the other vendor's path counts as another application's. The earlier install's
        // path, differing only in case, counts as ours.
        EXPECT_EQ(AppPathOfAnother(XString((scratch / L"Ours\\zelto-write.exe").c_str())), c.before == theirs)
            << c.name;
        RegisterAppPath(XString(L"<Destination>zelto-write.exe"));
        // The other vendor's value stays as it was, while ours is rewritten in the current letter
        // case.
        EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L""), c.after) << c.name;
    }
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, key);
}

// Opening a device ("aux.dll" is the serial port) may block for good: a
// DLL named for one is neither read nor loaded nor handed to regsvr32.
TEST_F(ShellIntegrationTest, ADllNamedForADeviceIsNeverOpenedForRegistration)
{
    // The device names are tried in different letter cases and with both the .dll and .ocx
    // extensions.
    for (const wchar_t* name : {L"aux.dll", L"COM1.ocx", L"con.dll", L"nul.dll"}) {
        const XString path((scratch / name).c_str());
        // Both directions must return false, for registering and for unregistering.
        EXPECT_FALSE(CallServerRegistration(path, false)) << Narrow(name);
        EXPECT_FALSE(CallServerRegistration(path, true)) << Narrow(name);
    }
}

} // namespace
