// Text helpers for printing what a plug-in published.
#pragma once

#include <string>

// text with every maximal ill-formed UTF-8 subsequence replaced by one U+FFFD.
std::string ToValidUtf8(const std::string& text);

// A MOF string literal, quotes included, of valid UTF-8 text.
std::string MofString(const std::string& text);
