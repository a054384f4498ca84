// The program folder: the folder of the running executable, with a trailing separator.
#pragma once

#include <string>

namespace progdir {

// Folder of the running executable with a trailing "/". Computed once.
const std::string& ProgramFolder();

// Private per-user scratch folder (mode 0700) with a trailing "/", created on first use;
// it stands where other systems used a fixed temporary folder. A folder that is a symbolic link
// or belongs to another user is never used; one with a wider mode is narrowed to 0700. Empty
// when no private folder can be had.
std::string ScratchFolder();

// Per-user runtime folder of this suite (mode 0700) with a trailing "/", for lock files and
// window sockets; created on first use: $XDG_RUNTIME_DIR/qolby/, else qolby-<uid>/ in the
// temporary folder, else ~/.cache/qolby-run/. Empty when none can be had.
std::string RuntimeFolder();

// Per-user configuration folder of this suite with a trailing "/" (XDG_CONFIG_HOME honoured).
std::string ConfigFolder();

// Per-user data folder of this suite with a trailing "/": $XDG_DATA_HOME/qolby/, else
// ~/.local/share/qolby/. Not created here; empty when the user has no home folder.
std::string DataFolder();

// Creates `path` (missing ancestors with mode 0700) as a folder only this user can enter; a
// non-folder or a folder of another user is refused, a wider mode is narrowed. A symbolic link
// the user made to a folder of their own is followed (this is for folders in the home folder).
bool MakePrivateFolder(const std::string& path);

} // namespace progdir
