#pragma once

#include <QString>

// A folder the program keeps files in that no other user may slip something into. A name in a shared place
// (the temporary folder) can be taken first by anyone, with a folder, a file or a link to elsewhere.
namespace OwnFolder {

// The user's home folder: $HOME, else the user database's entry. Read at each call, so tests can point it at
// a scratch folder.
QString home();

// The session's runtime folder ($XDG_RUNTIME_DIR, private to the user by the standard), cleaned, when it is
// an absolute path to a folder that exists; empty otherwise. A relative one would land wherever the program
// runs, and a missing one is not the session's: making it would take a name in a shared place.
QString runtime();

// Makes the folder, owner-only (mode 0700), when it is missing, and says whether what stands at path is now a
// real folder of this user that no other account may write in (and so delete or replace a file in); with
// closedToOthers, also one that nobody else may enter or read. The parent must exist. A symbolic link at path
// counts only inside the home folder, in a folder that other accounts cannot write: that link is the user's
// own (a dotfile manager's, say); anywhere else anyone could have planted it. When the answer is no and why
// is given, it says why, in words for the log.
bool ensure(const QString& path, bool closedToOthers, QString* why = nullptr);

} // namespace OwnFolder
