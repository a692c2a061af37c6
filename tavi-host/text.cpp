/*
 * Makes arbitrary bytes printable for a terminal and for MOF, JSON and DOT output. SequenceLength
 * judges a lead byte and WellFormedLength the whole sequence; TerminalText and ReversibleUtf8
 * escape the bytes that fail, while ToValidUtf8 replaces them. The three literal writers pass
 * their text through ToValidUtf8 first, so their quoting meets valid UTF-8. The functions share no
 * state and may be called in any order.
 */
#include "tavi-host/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// U+FFFD as its three UTF-8 bytes.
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
        // E0 followed by less than A0 would be an overlong form of a two-byte character.
        if (b == 0xE0)
            low = 0xA0;
        // ED followed by more than 9F would encode a surrogate, U+D800 to U+DFFF.
        if (b == 0xED)
            high = 0x9F;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // F0 below 90 would be overlong again; F4 above 8F would pass U+10FFFF, the last code
        // point.
        if (b == 0xF0)
            low = 0x90;
        if (b == 0xF4)
            high = 0x8F;
        return 4;
    }
    return 0;
}

// How many bytes from text[i] form one well-formed sequence; 0 for none.
size_t WellFormedLength(const std::string& text, size_t i) {
    unsigned char low, high;
    const int length = SequenceLength(static_cast<unsigned char>(text[i]), low, high);
    // A sequence the text's end cuts off counts as ill-formed, and the loop below never reads past
    // the end.
    if (length == 0 || i + length > text.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (next < low || next > high)
            return 0;
        // The narrowed range holds for the second byte alone; later ones may be any continuation
        // byte.
        low = 0x80;
        high = 0xBF;
    }
    return static_cast<size_t>(length);
}

void AppendByteEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '\0':
            out += "\\0";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
}

}  // namespace

std::string TerminalText(const std::string& text) {
    std::string safe;
    size_t i = 0;
    // The limit counts bytes written, not read, and is tested before each character, so the last
    // one may overrun it: at 4095 bytes an escaped C1 control adds eight, giving 4103.
    while (i < text.size() && safe.size() < kMaxMessageBytes) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = WellFormedLength(text, i);
        // U+0080..U+009F are controls too (CSI among them).
        const bool c1 = c == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 1 && c >= 0x20 && c != 0x7F) {
            safe += static_cast<char>(c);
        } else if (length > 1 && !c1) {
            safe.append(text, i, length);
        } else {
            // An ill-formed byte has length 0 but must still be escaped and stepped over, or the
            // loop would not end. A C1 control has both bytes escaped: U+009B becomes \xc2\x9b.
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                AppendByteEscape(safe, static_cast<unsigned char>(text[i + k]));
        }
        i += std::max<size_t>(length, 1);
    }
    // The marker counts input bytes left unread, and itself comes on top of the limit.
    if (i < text.size())
        safe += " [... " + std::to_string(text.size() - i) + " more bytes cut]";
    return safe;
}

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
        // Scans by itself instead of calling WellFormedLength, because it needs to know how far a
        // broken sequence was valid. E2 82 followed by "A" stops at k = 2: one U+FFFD, then "A" is
        // read afresh. E0 80 stops at k = 1, and the stray 80 gets a U+FFFD of its own.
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

std::string ReversibleUtf8(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = WellFormedLength(text, i);
        // The backslash is escaped as well, as \x5c; otherwise a text holding the four characters
        // \xff would come out like one holding the byte FF.
        if (length > 1 || (length == 1 && c >= 0x20 && c != 0x7F && c != '\\')) {
            kept.append(text, i, length);
            i += length;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        kept += escape;
        ++i;
    }
    return kept;
}

bool IsReversibleUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // The order matters: the length test stands before the reads of both digits. A backslash
        // at the very end is caught by compare, which accepts a start equal to the size.
        if (c == '\\' && (text.compare(i + 1, 1, "x") != 0 || i + 3 >= text.size() ||
                          !std::isxdigit(static_cast<unsigned char>(text[i + 2])) ||
                          !std::isxdigit(static_cast<unsigned char>(text[i + 3]))))
            return false;
    }
    return true;
}

namespace {

// A quoted string with C-like escapes; other control characters in format.
std::string Quote(const std::string& text, const char* controlFormat, bool escapeDelete) {
    std::string literal = "\"";
    // Bytes are taken as unsigned, so those of a multi-byte character are 80 or more and pass
    // through, not mistaken for controls.
    for (unsigned char c : ToValidUtf8(text)) {
        switch (c) {
            case '"':
                literal += "\\\"";
                break;
            case '\\':
                literal += "\\\\";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '\r':
                literal += "\\r";
                break;
            case '\t':
                literal += "\\t";
                break;
            case '\b':
                literal += "\\b";
                break;
            case '\f':
                literal += "\\f";
                break;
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

// Four digits are written because a MOF \x escape takes up to four: byte 01 before "A" gives
// \x0001A, and the "A" stays a character.
std::string MofString(const std::string& text) {
    return Quote(text, "\\x%04X", true);
}

// JSON allows a raw DEL in a string, so it is left as it is.
std::string JsonString(const std::string& text) {
    return Quote(text, "\\u%04x", false);
}

std::string DotString(const std::string& text) {
    std::string literal = "\"";
    for (char c : ToValidUtf8(text)) {
        // Doubling the backslash keeps DOT from reading \n or \N in a label as its own escape, and
        // a final one from swallowing the closing quote.
        if (c == '"' || c == '\\')
            literal += '\\';
        literal += c == '\n' ? ' ' : c;
    }
    return literal + "\"";
}
