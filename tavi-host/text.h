// Text helpers for printing what a plug-in published.
#pragma once

#include <cstddef>
#include <string>

// The most of one message that reaches the terminal.
constexpr std::size_t kMaxMessageBytes = 4096;

// text as it may go to a terminal: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 escaped as \0, \t, \n, \r or \xHH, and anything
// past kMaxMessageBytes of that cut, with a marker saying how much.
std::string TerminalText(const std::string& text);

// text with every maximal ill-formed UTF-8 subsequence replaced by one U+FFFD.
std::string ToValidUtf8(const std::string& text);

// text as valid UTF-8 that still tells any two texts apart: each byte
// outside a well-formed sequence, each C0 control, DEL and backslash written
// \xHH, the rest kept.
std::string ReversibleUtf8(const std::string& text);
// Whether text (valid UTF-8) could be what ReversibleUtf8 writes: no raw C0
// control or DEL, and each backslash the start of a \xHH escape.
bool IsReversibleUtf8(const std::string& text);

// String literals of each output format, quotes included, always valid UTF-8.
std::string MofString(const std::string& text);
std::string JsonString(const std::string& text);
std::string DotString(const std::string& text);
