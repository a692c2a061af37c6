// A folder nobody but this process can change what is in: what a command is
// handed its files through, and what a new output file is made in before it
// replaces the old one. Safe to call with every signal held; allocates
// nothing.
#pragma once

#include <cstddef>

#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

// The most of a private folder's name, its ending zero included.
constexpr std::size_t kMaxPrivateFolderName = 64;

// Makes a folder in parent named prefix and random letters (unpredictable,
// so nobody can make it first), mode 0700, and opens it without following a
// link (O_PATH: a folder to work in by descriptor, never by name again).
// Returns the descriptor, its name in name (kMaxPrivateFolderName bytes), or
// -1 with errno set: EPERM when what was made was swapped for another before
// it was opened. A folder made but not opened or not ours is removed again.
TAVI_API int MakePrivateFolder(int parent, const char* prefix, char* name) noexcept;

}  // namespace NVEXOTAVI20
