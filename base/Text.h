#pragma once
// Every line the program lists is a printf-style text ("%f" six decimals,
// "%d" a plain integer), produced here the same way for every message.
#include <fmt/printf.h>

#include <string>

namespace tarvex {

template <class... Args>
std::string Line(const char* format, const Args&... args) {
    return fmt::sprintf(format, args...);
}

}  // namespace tarvex
