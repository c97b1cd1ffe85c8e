// "Check" of a penetrance file, and the same check of a text in memory.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <locale.h>   // newlocale, strtod_l
#include <stdio.h>    // getline

#include "ModelEntry.h"
#include "Text.h"

namespace tarvex {

namespace {

// White space as "%lf" skips it in the C locale.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod under the C locale, whatever the user's locale: used only to settle a
// number too large or too small for a double (HUGE_VAL or the underflowed value).
double CLocaleStrtod(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

// The number "%lf" reads from the start of a line: leading white space, an
// optional sign, digits with an optional full stop, an optional exponent (and
// the words inf and nan); the rest of the line is ignored. Empty if no number.
std::optional<double> ReadPenetranceNumber(std::string_view line) {
    const char* first = line.data();
    const char* const last = line.data() + line.size();
    while (first != last && IsCSpace(*first)) ++first;
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    if (first == last || *first == '+' || *first == '-') return std::nullopt;

    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::invalid_argument) return std::nullopt;
    if (error == std::errc::result_out_of_range) value = CLocaleStrtod(std::string(first, end));
    return negative ? -value : value;
}

namespace {

// Reads the lines one by one into m_filePenetrance and then judges them.
class PenetranceReader {
public:
    PenetranceReader(SimulationState& state, MessageSink& out) : m_state(state), m_out(out) {
        m_state.m_filePenetrance.setSize(0);
    }

    // One line, without its line end; `ended` tells whether it had one. False
    // once reading has to stop. A line that is only a line end is held back: at
    // the very end of the text it is no line at all, before another line it is a
    // line without a number.
    bool line(std::string_view text, bool ended) {
        if (m_heldBack) {
            failed(std::nullopt);
            return false;
        }
        if (text.empty() && ended) {
            m_heldBack = true;
            return true;
        }
        return !failed(ReadPenetranceNumber(text));
    }

    // The zero test and the count test, after the last line.
    PenetranceVerdict finish() {
        std::int64_t zeros = 0;
        for (std::int64_t j = 1; j <= m_lines; ++j)
            if (Line("%f", m_state.m_filePenetrance.at(j)) == "0.000000") ++zeros;
        if (zeros == m_lines) {
            m_out.append("Error! all=0.");   // word for word, as users know it
            return PenetranceVerdict::AllZero;
        }
        if (static_cast<double>(m_lines) == std::pow(3.0, static_cast<double>(m_state.m_kWaySel) + 1)) {
            m_out.append(Line(" Model line in txt: %d", m_lines));
            return PenetranceVerdict::Passed;
        }
        m_out.append("Error! Model line in txt error.");   // word for word, as users know it
        return PenetranceVerdict::WrongCount;
    }

private:
    // Takes the value of the next line; true (and one line listed) when reading must stop.
    bool failed(std::optional<double> value) {
        ++m_lines;
        if (!value) {
            m_out.append(Line("parameter error,line: %d, no number", m_lines));
            return true;
        }
        // 0 <= v <= 1, written so that NaN fails; infinities fail the bounds.
        if (!(*value >= 0 && *value <= 1)) {
            m_out.append(Line("parameter error,line: %d, error: %f", m_lines, *value));
            return true;
        }
        m_state.m_filePenetrance.setGrow(m_lines, *value);
        return false;
    }

    SimulationState& m_state;
    MessageSink& m_out;
    std::int64_t m_lines = 0;
    bool m_heldBack = false;
};

// A line without its line end: LF, or CR LF. A lone CR stays text.
std::string_view WithoutLineEnd(std::string_view line, bool& ended) {
    ended = !line.empty() && line.back() == '\n';
    if (ended) {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The buffer getline() grows.
struct LineBuffer {
    ~LineBuffer() { std::free(data); }
    char* data = nullptr;
    std::size_t capacity = 0;
};

PenetranceVerdict Unreadable(SimulationState& state, MessageSink& out, const std::string& reason) {
    state.m_filePenetrance.setSize(0);
    out.append(Line("Cannot read the penetrance file %s: %s.", state.m_penetranceFile.c_str(), reason.c_str()));
    return PenetranceVerdict::Unreadable;
}

}  // namespace

PenetranceVerdict CheckPenetranceText(SimulationState& state, MessageSink& out, std::string_view text) {
    PenetranceReader reader(state, out);
    while (!text.empty()) {   // the line end of the last line starts no further line
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        bool ended = false;
        const std::string_view line = WithoutLineEnd(text.substr(0, length), ended);
        text.remove_prefix(length);
        if (!reader.line(line, ended)) return PenetranceVerdict::OutOfRange;
    }
    return reader.finish();
}

PenetranceVerdict CheckPenetranceFile(SimulationState& state, MessageSink& out) {
    PenetranceReader reader(state, out);   // empties m_filePenetrance first
    if (state.m_penetranceFile.empty()) {
        out.append("Cannot read the penetrance file: no file has been chosen.");
        return PenetranceVerdict::Unreadable;
    }
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(state.m_penetranceFile.c_str(), "rb"));
    if (!file) return Unreadable(state, out, std::strerror(errno != 0 ? errno : ENOENT));

    LineBuffer buffer;
    for (;;) {
        errno = 0;
        const ssize_t length = getline(&buffer.data, &buffer.capacity, file.get());
        if (length < 0) break;
        bool ended = false;
        const std::string_view line = WithoutLineEnd({buffer.data, static_cast<std::size_t>(length)}, ended);
        if (!reader.line(line, ended)) return PenetranceVerdict::OutOfRange;
    }
    if (std::ferror(file.get())) return Unreadable(state, out, std::strerror(errno != 0 ? errno : EIO));
    return reader.finish();
}

}  // namespace tarvex
