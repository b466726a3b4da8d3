#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<program>.desktop
// (default ~/.config/autostart/), that the desktop session runs when the user logs in.
#include <string>

namespace tarvo::platform {

// Path of the running program file; empty when it cannot be found.
std::string runningProgramFile();

// The entry's path for `programFile` (named after its file name); empty without a home folder.
std::string autostartEntryPath(const std::string& programFile);

// The entry's content: runs `programFile`, quoted for the Exec key. Empty for a path that an
// entry cannot hold (a line break or another control character).
std::string autostartEntryText(const std::string& programFile);

// Writes the entry, creating the folder; only when `programFile` exists. True when written.
bool installAutostartEntry(const std::string& programFile);

// Removes the entry. True when none is left.
bool removeAutostartEntry(const std::string& programFile);

}  // namespace tarvo::platform
