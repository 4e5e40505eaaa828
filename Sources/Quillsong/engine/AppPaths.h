#pragma once

#include <QString>

// Where the program keeps its files: the folder ".config/quillsong" below the user's home folder.
namespace AppPaths {

// The absolute path of ~/.config/quillsong. Worked out once per home folder (so once per process in normal
// use): when nothing exists there yet but a folder of the program's earlier names does (~/.config/tobble,
// then ~/.config/kestrune), that folder is moved into place first. Never creates the folder. The home folder
// is read at each call ($HOME, else the user database), which lets tests point it at a scratch folder.
// Thread-safe.
QString configDir();

// A folder no other user can slip a file into, for files that must not sit in the shared temporary folder:
// "quillsong" in the session's runtime folder when there is one (OwnFolder::runtime), else configDir(). Made
// (mode 0700) when missing. Empty when it cannot be made, or when what is there is not a folder of this user
// that others cannot write (a symbolic link counts only inside the home folder); then why, when given, names
// the folder and the reason.
QString privateDir(QString* why = nullptr);

} // namespace AppPaths
