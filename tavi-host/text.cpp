#include "tavi-host/text.h"

#include <cstdio>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence that lead byte b starts, and the range
// its second byte must fall in; 0 for a byte that starts none.
int SequenceLength(unsigned char b, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0)
            low = 0xA0;
        if (b == 0xED)
            high = 0x9F;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0)
            low = 0x90;
        if (b == 0xF4)
            high = 0x8F;
        return 4;
    }
    return 0;
}

}  // namespace

std::string ToValidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char low, high;
        int length = SequenceLength(static_cast<unsigned char>(text[i]), low, high);
        if (length == 0) {
            valid += kReplacement;
            ++i;
            continue;
        }
        int k = 1;
        for (; k < length && i + k < text.size(); ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next < low || next > high)
                break;
            low = 0x80;
            high = 0xBF;
        }
        if (k == length) {
            valid.append(text, i, length);
        } else {
            valid += kReplacement;  // the valid prefix and its lead go as one
        }
        i += k;
    }
    return valid;
}

namespace {

// A quoted string with C-like escapes; other control characters in format.
std::string Quote(const std::string& text, const char* controlFormat, bool escapeDelete) {
    std::string literal = "\"";
    for (unsigned char c : ToValidUtf8(text)) {
        switch (c) {
        case '"': literal += "\\\""; break;
        case '\\': literal += "\\\\"; break;
        case '\n': literal += "\\n"; break;
        case '\r': literal += "\\r"; break;
        case '\t': literal += "\\t"; break;
        case '\b': literal += "\\b"; break;
        case '\f': literal += "\\f"; break;
        default:
            if (c < 0x20 || (escapeDelete && c == 0x7F)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, controlFormat, c);
                literal += escape;
            } else {
                literal += static_cast<char>(c);
            }
        }
    }
    return literal + "\"";
}

}  // namespace

std::string MofString(const std::string& text) { return Quote(text, "\\x%04X", true); }

std::string JsonString(const std::string& text) { return Quote(text, "\\u%04x", false); }

std::string DotString(const std::string& text) {
    std::string literal = "\"";
    for (char c : ToValidUtf8(text)) {
        if (c == '"' || c == '\\')
            literal += '\\';
        literal += c == '\n' ? ' ' : c;
    }
    return literal + "\"";
}
