#pragma once

#include <QString>

struct Config;

// Writes the settings file, ~/.config/quillsong/config.json.
namespace ConfigStore {

inline constexpr char fileName[] = "config.json";

// Writes the whole record by an atomic replacement (a temporary file renamed over the old one), creating the
// configuration folder first, and leaves the file readable and writable by its owner only. Returns false and
// describes the problem in error (when given) if the folder cannot be created or the file cannot be written;
// the old file is then untouched. Failing to set the permissions does not count as a failure. Main thread.
bool save(const Config& config, QString* error = nullptr);

} // namespace ConfigStore
