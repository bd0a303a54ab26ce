/*
 * Makes the run's temporary folder and unpacks the payload's setup files into it, then takes both
 * down again. Prepare opens the archive after making the folder and extracts "setup.dat", which
 * must succeed, and "setup.bmp" and "setup.lic", which may be absent. Release closes the archive
 * before it removes the folder. WriteRuntimeImage extracts the uninstaller item from the prepared
 * archive, or copies the running executable when that fails.
 */
#include "payload/installsource.h"

#include "archiveformat.h"

#include "core/installlog.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "settings/installsettings.h"

void InstallSource::Prepare(bool& failedOut)
{
    // The running process's own module, with its executable file as held since the start.
    Prepare(failedOut, GetModuleHandleW(nullptr), HeldOwnExecutable());
}

void InstallSource::Prepare(bool& failedOut, HMODULE payloadModule, HANDLE file)
{
    failedOut = false;
    // A folder that cannot be made shows up below as "setup.dat" failing.
    tempFolder.reset(new XString());
    MakeTempFolder(*tempFolder);
    // The archive is opened even when the folder could not be made.
    archive.reset(new PayloadArchive(payloadModule, file));

    if (!archive->ExtractItem(L"setup.dat", SetupFilePath(L"setup.dat")))
        failedOut = true;
    if (archive->FindItem(L"setup.bmp"))
        archive->ExtractItem(L"setup.bmp", SetupFilePath(L"setup.bmp"));
    // Reset on every Prepare; set when the archive lists "setup.lic", whatever its extraction
    // comes to.
    hasTerms = 0;
    if (archive->FindItem(L"setup.lic")) {
        archive->ExtractItem(L"setup.lic", SetupFilePath(L"setup.lic"));
        hasTerms = 1;
    }
    if (failedOut)
        ShowMessage(nullptr, CorruptedInstallMessage, MessageCaption(), MB_OK | MB_ICONERROR);
}

void InstallSource::Release()
{
    // The archive is closed first, before the folder's files are removed.
    archive.reset();
    if (tempFolder && !tempFolder->IsEmpty())
        RemoveFolderTree(*tempFolder, L"*.*");
    tempFolder.reset();
}

XString InstallSource::SetupFilePath(const WCHAR* name) const
{
    XString path = TempFolderPath();
    path += name;
    return path;
}

bool WriteRuntimeImage(const XString& destination)
{
    // An item that cannot be unpacked leaves the whole setup to serve.
    InstallSource* source = Settings().installSource;
    // A missing source, a missing archive or a failed extraction all fall back to the copy.
    return (source && source->archive && source->archive->ExtractItem(XString(archive::UninstallerItem), destination))
        || CopyOwnExecutable(destination);
}
