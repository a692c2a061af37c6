// The bytes modinfo prints for a module file, from what the kernel's module
// library reads of it: pure, so that tests and a fuzzer check the layout
// without a module file.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One field of a module's .modinfo section (and its signature), as the
// library gives them, in order.
typedef std::vector<std::pair<std::string, std::string>> TModinfoFields;

// What `modinfo FILENAME` writes on standard output and standard error for
// a module whose fields are these:
// - "filename:" and FILENAME first;
// - each field but "parm" and "parmtype" on its own line, the key and its
//   colon padded to 16 columns (a longer key is followed by as many blanks
//   as it is longer than 15);
// - then one "parm:" line per parameter that a "parm" or "parmtype" field
//   names ("NAME:TEXT"), the one named first last, with its description and,
//   in parentheses, its type; the last field of each kind for a name wins;
// - a "parm" or "parmtype" field without a colon only as an error line.
void LayOutModinfo(const std::string& filename, const TModinfoFields& fields, std::string& output, std::string& errors);
