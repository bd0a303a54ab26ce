// The sections of the setup script "setup.dat" (and of the uninstall
// record, which has the same format): each header text and the number of
// value lines that follow it. Shared by the installer, which reads scripts,
// and the packer, which checks them; plain C++ without Windows headers.
#pragma once

// A header is a line whose whole text is exactly this: same case, same
// spaces, nothing around it. The header texts are ASCII.
struct ScriptSection {
    const char* header;
    int valueLines;
};

constexpr int MaxValueLines = 5;

constexpr ScriptSection SectionProjectName {"[Project Name]", 1};
constexpr ScriptSection SectionProgramVersion {"[ProgramVersion]", 1};
constexpr ScriptSection SectionInstallTo {"[Install To]", 1};
constexpr ScriptSection SectionUninstallSettings {"[UninstallSettings]", 1};
constexpr ScriptSection SectionSaveInstallPath {"[SaveInstallPath]", 1};
constexpr ScriptSection SectionLocateInstall {"[LocateInstall]", 1};
constexpr ScriptSection SectionCopyFile {"[CopyFile]", 2};
constexpr ScriptSection SectionNoUnInstall {"[NoUnInstall]", 0};
constexpr ScriptSection SectionNoOfferUninstallOld {"[NoOfferUninstallOld]", 0};
constexpr ScriptSection SectionNoTestAdmin {"[NoTestAdmin]", 0};
constexpr ScriptSection SectionWindowsVersion {"[Windows Version]", 1};
constexpr ScriptSection SectionAction {"[Action]", 1};
constexpr ScriptSection SectionCreateIcon {"[CreateIcon]", 4};
constexpr ScriptSection SectionRunAndWaitFile {"[RunAndWaitFile]", 3};
constexpr ScriptSection SectionRunFile {"[RunFile]", 3};
constexpr ScriptSection SectionMessage {"[Message]", 2};
constexpr ScriptSection SectionRegistry {"[Registry]", 5};
constexpr ScriptSection SectionInstallContainer {"[InstallContainer]", 0};
constexpr ScriptSection SectionUninstallAction {"[UninstallAction]", 2};
// Who the application is installed for: one of InstallScopeNames.
constexpr ScriptSection SectionInstallFor {"[Install For]", 1};
// The web pages Apps & features links to: the application's own
// ("URLInfoAbout") and its help ("HelpLink"); http or https addresses.
constexpr ScriptSection SectionAboutLink {"[URLInfoAbout]", 1};
constexpr ScriptSection SectionHelpLink {"[HelpLink]", 1};

constexpr ScriptSection ScriptSections[] = {
    SectionProjectName,
    SectionProgramVersion,
    SectionInstallTo,
    SectionUninstallSettings,
    SectionSaveInstallPath,
    SectionLocateInstall,
    SectionCopyFile,
    SectionNoUnInstall,
    SectionNoOfferUninstallOld,
    SectionNoTestAdmin,
    SectionWindowsVersion,
    SectionAction,
    SectionCreateIcon,
    SectionRunAndWaitFile,
    SectionRunFile,
    SectionMessage,
    SectionRegistry,
    SectionInstallContainer,
    SectionUninstallAction,
    SectionInstallFor,
    SectionAboutLink,
    SectionHelpLink,
};

// The values of "[Install For]", in any ASCII letter case: the machine
// (all its users; the default), the user who runs the setup alone, or
// either, chosen when it runs.
constexpr const char* InstallScopeNames[] = {"machine", "user", "either"};

// The path macros, in the order in which they are replaced; they are
// matched without regard to ASCII letter case.
constexpr const char* PathMacroNames[] = {
    "<System>",
    "<SystemWOW64>",
    "<Windows>",
    "<Destination>",
    "<Program Files>",
    "<Startup>",
    "<Start Programs>",
    "<DeskTop>",
    "<QuickLaunch>",
    "<MyDocuments>",
    "<Source>",
};

// The marker of a "[RunFile]" or "[RunAndWaitFile]" program that is a
// payload item, run from a temporary copy.
constexpr char TempInstallMarker[] = "<TempInstall>";

// Decorations of a "[CopyFile]" destination's name that choose between
// variants of one file ("app__ZTO_WIN64.exe" on 64-bit Windows); they never
// reach the disk.
constexpr char Win64Decoration[] = "__ZTO_WIN64";
constexpr char UnicodeDecoration[] = "__ZTO_UNICODE";

// The "[Message]" kinds: the four that show their icon and an OK button,
// and the one that asks Yes or No; No ends the install.
constexpr char MessageWarning[] = "Warning";
constexpr char MessageInformation[] = "Information";
constexpr char MessageQuestion[] = "Question";
constexpr char MessageError[] = "Error";
constexpr char MessageQuestionYesNo[] = "QuestionYesNo";
