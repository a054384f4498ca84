// Files of the program folder: where to read one and where to write one.
//
// Every file the programs keep beside them (settings, catalogue files, presets, search words, the
// folders "upgrade" and "media", skins, help pages, the Flash engine's files, endpoints.ini) is
// named relative to the program folder, with "/" between folders ("help/index.htm"). Names are
// compared without regard to the case of Latin letters, one folder level at a time: an existing
// file of any case is used ("Channel.ini" answers "channel.ini"); a new file gets the spelling
// asked for. Of several spellings present, the exact one wins, else the first in byte order.
//
// When the user can write the program folder (the build's program folder, a copy in the home
// folder), every name resolves there, and nothing else is looked at.
//
// When the user cannot (a system installation), files are written into the user's data folder
// ($XDG_DATA_HOME/qolby, default ~/.local/share/qolby, mode 0700), and a file is read from there
// when the user has one, else from the program folder (the shipped catalogue, skins, help, ...).
// Two users never see each other's files.
//
// A program folder that holds kPackageMarker was installed by the Debian package (whose
// configuration puts the marker there): it counts as read-only whoever runs the programs, root
// included, so nothing is ever written into it, and the programs never upgrade themselves there
// (the package manager does).
//
// The answers are plain paths; the caller opens, writes or renames as before. Safe to use from
// several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace progfiles {

// The file that marks a program folder as a package's.
inline constexpr std::string_view kPackageMarker = ".qolby-package";

class TProgramFiles {
public:
    enum class TWritable { Probe, Yes, No };

    // `programFolder`: the program folder (a trailing "/" is added when missing). `userFolder`:
    // the user's data folder used when the program folder is read-only (empty: the per-user data
    // folder of the suite). `writable`: whether the program folder counts as writable; Probe asks
    // the system once, here (tests pass Yes or No).
    explicit TProgramFiles(std::string programFolder, std::string userFolder = {},
                           TWritable writable = TWritable::Probe);

    const std::string& ProgramFolder() const { return FProgramFolder; }
    // The user's data folder with a trailing "/" (it is created by the first write there).
    const std::string& UserFolder() const { return FUserFolder; }
    bool ProgramFolderWritable() const { return FWritable; }
    // The program folder holds kPackageMarker (it is then never writable).
    bool PackageInstallation() const { return FPackage; }

    // Where to read `name`: the user's file when the program folder is read-only and the user has
    // one that is not older than the program folder's (a newer installation's shipped file wins
    // over the user's copy of an earlier one), else the program folder's file; for a name found nowhere, where Write would put it
    // (nothing is created). A folder is answered as a whole ("ruffle"); ask for the files of a
    // folder both places may hold by their own names ("skins/skin0000.skn").
    std::string Read(std::string_view name) const;

    // Where to write `name` (a whole new file, or a folder to be made): in the program folder when
    // it is writable, else in the user's data folder. The folders leading to it are created (the
    // user's data folder with mode 0700); the file or folder itself is not.
    std::string Write(std::string_view name) const;

    // Where to change `name` in place (a record rewritten, rows appended, settings updated): as
    // Write, after the file Read gives has been copied there when the user had no file of that
    // name yet or only an older copy of a shipped file. When the copy fails, the path is still returned and the change starts from an
    // absent file there.
    std::string Modify(std::string_view name) const;

    // Write for a folder: the folder `name`, created when missing, with a trailing "/"; empty when
    // it cannot be made.
    std::string WriteFolder(std::string_view name) const;

private:
    std::string FProgramFolder;
    std::string FUserFolder;
    bool FWritable = true;
    bool FPackage = false;
};

// The files of the running program's own folder (progdir::ProgramFolder()), probed once.
const TProgramFiles& Files();

// The case-insensitive lookup on its own: `base` (with a trailing "/") joined with `name`, each
// level replaced by an existing entry of that name in any case when there is one.
std::string ResolveCase(const std::string& base, std::string_view name);

} // namespace progfiles
