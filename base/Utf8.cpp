#include "Utf8.h"

#include <cstddef>

namespace tarvex {

int MalformedUtf8Line(std::string_view text) {
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
        const unsigned c = byte(i);
        if (c == '\n') ++line;
        std::size_t length = 1;
        unsigned low = 0x80, high = 0xBF;   // the range of the second byte
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else
            return line;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = byte(i + k);
            if (k == 1 ? next < low || next > high : next < 0x80 || next > 0xBF) return line;
        }
        i += length;
    }
    return 0;
}

}  // namespace tarvex
