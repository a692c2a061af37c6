// The file a run replaces, read back by a failed run that keeps what the last
// good one wrote. It lies in a folder another user may write: it is read
// only when it is a regular file, not through a link, and only up to a bound.
#pragma once

#include <cstddef>
#include <string>

// The text of the file at path, at most maxBytes of it. False with why empty
// when there is no file; false with why set when there is one that is not a
// regular file (never opened, so a FIFO cannot hang the run nor a device act
// on its open), cannot be read or is larger than maxBytes.
bool ReadPreviousFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& why);
