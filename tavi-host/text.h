// Text helpers for printing what a plug-in published.
#pragma once

#include <string>

// text with every maximal ill-formed UTF-8 subsequence replaced by one U+FFFD.
std::string ToValidUtf8(const std::string& text);

// String literals of each output format, quotes included, always valid UTF-8.
std::string MofString(const std::string& text);
std::string JsonString(const std::string& text);
std::string DotString(const std::string& text);
