#pragma once

#include <QString>

// A folder the program keeps files in that no other user may slip something into. A name in a shared place
// (the temporary folder) can be taken first by anyone, with a folder, a file or a link to elsewhere.
namespace OwnFolder {

// Makes the folder, owner-only (mode 0700), when it is missing, and says whether what stands at path is now a
// real folder (a symbolic link is not) of this user; with closedToOthers, also one that nobody else may enter
// or read. The parent must exist.
bool ensure(const QString& path, bool closedToOthers);

} // namespace OwnFolder
