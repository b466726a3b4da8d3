#pragma once
// Settings files in the classic INI form ("[section]" lines, "key=value" lines), read and
// written key by key with the rules of the Windows private-profile functions, so that files
// written by either program read the same in the other:
//  - section and key names match without regard to ASCII letter case; the first match wins
//    when a file holds a section or a key twice;
//  - spaces and tabs around names and values are ignored; a value enclosed in a matching pair
//    of double or single quotes is read without them; trailing spaces of a default are dropped;
//  - lines starting with ';' are comments; lines may end in CRLF or LF; lines are written
//    with CRLF;
//  - a write changes one line (or adds one, or the section) and leaves every other byte of the
//    file as it was; a missing file or section is created.
// Texts are UTF-8 here and GBK (code page 936) in the file; characters that GBK cannot hold
// are written as '?'. Every write replaces the file atomically (platform/files.h).
//
// Writes that could not be read back as written are refused (result false, file untouched):
// a section name containing ']', a key that is empty, contains '=' or starts with '[' or ';',
// and any name or value containing CR or LF. Otherwise a value such as "x\r\n[其他]\r\nk=v"
// could plant other sections or keys in the file.
#include <string>
#include <string_view>

namespace tarvo {

// The value of `key` in `section` of `file`; `defaultValue` (without trailing spaces) when the
// file, the section or the key is missing, or the key line has no '='.
std::string readProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue = {});

// Sets `key` in `section` to `value`, creating the file and the section when missing. True
// when the file was written.
bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

// Removes the first line of `key` in the first `section` of that name. True when the file is
// written or had nothing to remove.
bool deleteProfileKey(const std::string& file, std::string_view section, std::string_view key);

// Removes the first section of that name with all its lines. True when the file is written or
// had nothing to remove.
bool deleteProfileSection(const std::string& file, std::string_view section);

}  // namespace tarvo
