// The result text file read back: every line as long as line 1, a code
// (TextLayouts.h) and a tab per SNP, then the status.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "TallyReading.h"
#include "TextLayouts.h"

namespace tarvex {

namespace {

using namespace reading;

// The text file is read in blocks of whole lines into a buffer of each thread
// (a first touch of each page of a mapping costs more than the copy, on a
// virtual machine above all) and counted line by line in a 16-bit counter per
// SNP (cases and controls apart) that holds the codes 2 in its low byte and the
// codes 3 in its high byte: each SNP's code and tab are read as one 16-bit
// word, so the loop runs straight over the bytes of a line and vectorises. The
// counters are added into 32-bit sums before a byte can wrap.
constexpr std::size_t kReadBytes = std::size_t{1} << 19;   // bytes a read takes, a line at least
constexpr std::size_t kReadGap = 4096;                     // bytes of a line apart that chosen SNPs are read apart
constexpr int kFlushEvery = 255;                           // lines a byte of a counter can take

constexpr char CodeChar(int code) { return static_cast<char>(kTextZero + code); }

// Why line `line` (1-based) of `length` bytes at `s` is not a result line of
// `snps` codes, or "" if it is one.
std::string TextLineFault(const char* s, std::size_t length, std::int64_t snps, std::int64_t line, char missing = 0) {
    const std::size_t content = static_cast<std::size_t>(2 * snps + 1);
    std::size_t end = 0;
    while (end < length && s[end] != '\r' && s[end] != '\n') ++end;
    for (std::size_t k = 0; k < std::min(end, content); ++k) {
        const char c = s[k];
        if (k + 1 == content) {
            if (c != kTextCase && c != kTextControl)
                return fmt::format("line {}: the status must be {} (case) or {} (control), not '{}'", line, kTextCase,
                                   kTextControl, c);
        } else if (k % 2 == 0) {
            if ((c < CodeChar(1) || c > CodeChar(3)) && !(missing != 0 && c == missing))
                return fmt::format("line {}, SNP {}: '{}' is not a genotype code ({}, {} or {}){}", line, k / 2 + 1, c,
                                   CodeChar(1), CodeChar(2), CodeChar(3),
                                   missing != 0 ? fmt::format(" or the missing code '{}'", missing) : "");
        } else if (c != '\t') {
            return fmt::format("line {}, after SNP {}: a tab was expected", line, k / 2 + 1);
        }
    }
    if (end != content)
        return fmt::format("line {} holds {} characters before its end where line 1 holds {}: every line has a code "
                           "and a tab per SNP, then the status",
                           line, end, content);
    return "";
}

// A SNP's code and its tab as the 16-bit word they make in memory.
constexpr std::uint16_t CodeWord(char code) {
    const auto c = static_cast<std::uint16_t>(code), tab = static_cast<std::uint16_t>('\t');
    return std::endian::native == std::endian::little ? static_cast<std::uint16_t>(c | tab << 8)
                                                      : static_cast<std::uint16_t>(c << 8 | tab);
}

// Adds the `snps` codes of the line at `s` to `counts`; true if a code
// is not 1, 2 or 3 or is not followed by a tab.
[[gnu::always_inline]] inline bool CountLineBody(const std::uint8_t* s, std::size_t snps, std::uint16_t* counts) {
    std::uint16_t fault = 0;
    for (std::size_t j = 0; j < snps; ++j) {
        std::uint16_t word;
        std::memcpy(&word, s + 2 * j, sizeof word);
        const bool two = word == CodeWord(CodeChar(2)), three = word == CodeWord(CodeChar(3));
        counts[j] += static_cast<std::uint16_t>(two | three << 8);
        fault |= !(two | three | (word == CodeWord(CodeChar(1))));
    }
    return fault != 0;
}

using CountLineFn = bool (*)(const std::uint8_t*, std::size_t, std::uint16_t*);

// As CountLineBody, where a SNP may also hold the missing code `missing`: those are added to `gaps`.
bool CountLineWithGaps(const std::uint8_t* s, std::size_t snps, std::uint16_t* counts, std::uint32_t* gaps,
                       char missing) {
    bool fault = false;
    for (std::size_t j = 0; j < snps; ++j) {
        std::uint16_t word;
        std::memcpy(&word, s + 2 * j, sizeof word);
        const bool two = word == CodeWord(CodeChar(2)), three = word == CodeWord(CodeChar(3)),
                   gap = word == CodeWord(missing);
        counts[j] += static_cast<std::uint16_t>(two | three << 8);
        gaps[j] += gap;
        fault |= !(two | three | gap | (word == CodeWord(CodeChar(1))));
    }
    return fault;
}

bool CountLinePortable(const std::uint8_t* s, std::size_t snps, std::uint16_t* counts) {
    return CountLineBody(s, snps, counts);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx512f,avx512bw,avx512vl,prefer-vector-width=512")]] bool CountLineAvx512(
    const std::uint8_t* s, std::size_t snps, std::uint16_t* counts) {
    return CountLineBody(s, snps, counts);
}
[[gnu::target("avx2")]] bool CountLineAvx2(const std::uint8_t* s, std::size_t snps, std::uint16_t* counts) {
    return CountLineBody(s, snps, counts);
}
#endif

CountLineFn ChooseCountLine() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) return CountLineAvx512;
    if (__builtin_cpu_supports("avx2")) return CountLineAvx2;
#endif
    return CountLinePortable;
}

// The shape every line has, taken from line 1.
struct TextShape {
    std::size_t lineBytes = 0;   // with its end
    bool crlf = false;
    std::size_t content = 0;     // before its end: a code and a tab per SNP, and the status
    std::int64_t snps = 0;
    std::int64_t lines = 0;      // whole lines of lineBytes in the file

    std::size_t n() const { return static_cast<std::size_t>(snps); }
    bool endsAsLine1(const std::uint8_t* s) const {
        return s[lineBytes - 1] == '\n' && (!crlf || s[lineBytes - 2] == '\r');
    }
};

TextShape ShapeOf(const std::string& path, const MappedFile& file) {
    const char* data = file.data();
    const std::size_t size = file.size();
    if (size == 0)
        throw DataSetError(fmt::format("{}: empty: a data set holds one line per individual, and this one none", path));
    const void* newline = std::memchr(data, '\n', size);
    if (!newline) throw DataSetError(fmt::format("{}: line 1 has no end: not a result text file", path));
    TextShape shape;
    shape.lineBytes = static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
    shape.crlf = shape.lineBytes >= 2 && data[shape.lineBytes - 2] == '\r';
    shape.content = shape.lineBytes - 1 - (shape.crlf ? 1 : 0);
    shape.snps = static_cast<std::int64_t>(shape.content / 2);
    if (shape.content == 0)
        throw DataSetError(fmt::format("{}: line 1 is empty: every line has a code and a tab per SNP, then the status",
                                       path));
    // an even length has no status at its end to read
    if (shape.content % 2 == 0 || !(data[shape.content - 1] == kTextCase || data[shape.content - 1] == kTextControl))
        throw DataSetError(fmt::format("{}: {}", path, TextLineFault(data, shape.lineBytes, shape.snps, 1)));
    shape.lines = static_cast<std::int64_t>(size / shape.lineBytes);
    return shape;
}

// One thread's counts over its stretch of lines: codes 2 and 3 among cases, then among controls, then the
// missing calls among cases and among controls, a SNP apiece in each.
struct PartCounts {
    std::vector<std::uint32_t> sums;
    std::int64_t firstBad = -1;   // the first line (0-based) that is not sound; the lines after it are not read
    int readError = 0;
};

// The 16-bit counters of a part, cases then controls, and the sums they are emptied into.
class LineCounters {
public:
    explicit LineCounters(std::size_t n) : m_n(n), m_sums(6 * n, 0), m_counters(2 * n) {}
    LineCounters(const LineCounters&) = delete;
    LineCounters& operator=(const LineCounters&) = delete;

    // Counts the line at `s`; false if a code is not one.
    bool add(const std::uint8_t* s, bool isCase, char missing) {
        std::uint16_t* counts = m_counters.data() + (isCase ? 0 : m_n);
        const bool fault = missing == 0
                               ? m_countLine(s, m_n, counts)
                               : CountLineWithGaps(s, m_n, counts, m_sums.data() + (isCase ? 4 : 5) * m_n, missing);
        if (fault) return false;
        if (++m_since == kFlushEvery) flush();
        return true;
    }
    std::vector<std::uint32_t> take() {
        flush();
        return std::move(m_sums);
    }

private:
    void flush() {
        const std::size_t n = m_n;
        std::uint32_t* caseTwo = m_sums.data();
        std::uint32_t* caseThree = caseTwo + n;
        std::uint32_t* controlTwo = caseThree + n;
        std::uint32_t* controlThree = controlTwo + n;
        const std::uint16_t* c = m_counters.data();
        for (std::size_t j = 0; j < n; ++j) {
            caseTwo[j] += c[j] & 0xff;
            caseThree[j] += c[j] >> 8;
            controlTwo[j] += c[n + j] & 0xff;
            controlThree[j] += c[n + j] >> 8;
        }
        std::fill(m_counters.begin(), m_counters.end(), 0);
        m_since = 0;
    }

    inline static const CountLineFn m_countLine = ChooseCountLine();
    std::size_t m_n;
    std::vector<std::uint32_t> m_sums;
    std::vector<std::uint16_t> m_counters;
    int m_since = 0;
};

// Reads `bytes` bytes at `offset` into `out`; 0, or the errno of the failure.
int ReadAt(int fd, std::uint8_t* out, std::size_t bytes, std::size_t offset) {
    for (std::size_t got = 0; got < bytes;) {
        const ::ssize_t r = ::pread(fd, out + got, bytes - got, static_cast<::off_t>(offset + got));
        if (r <= 0) return r < 0 ? errno : EIO;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

// Counts lines [begin, end), a block of them a read, and notes each one's status.
void CountPart(const MappedFile& file, const TextShape& shape, char missing, std::vector<Status>& status,
               std::int64_t begin, std::int64_t end, PartCounts& part) {
    LineCounters counters(shape.n());
    const std::size_t lineBytes = shape.lineBytes;
    const auto linesARead = static_cast<std::int64_t>(std::max<std::size_t>(1, kReadBytes / lineBytes));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(linesARead, end - begin)) * lineBytes);
    for (std::int64_t first = begin; first < end;) {
        const std::int64_t count = std::min(linesARead, end - first);
        part.readError = ReadAt(file.descriptor(), buffer.data(), static_cast<std::size_t>(count) * lineBytes,
                                static_cast<std::size_t>(first) * lineBytes);
        if (part.readError != 0) return;
        for (std::int64_t i = first; i < first + count; ++i) {
            const std::uint8_t* s = buffer.data() + static_cast<std::size_t>(i - first) * lineBytes;
            const std::uint8_t mark = s[shape.content - 1];
            const bool isCase = mark == kTextCase;
            if (!(isCase || mark == kTextControl) || !shape.endsAsLine1(s) || !counters.add(s, isCase, missing)) {
                part.firstBad = i;
                return;
            }
            status[static_cast<std::size_t>(i)] = isCase ? Status::Case : Status::Control;
        }
        first += count;
    }
    part.sums = counters.take();
}

std::vector<PartCounts> CountLines(const MappedFile& file, const TextShape& shape, unsigned threads, char missing,
                                   std::vector<Status>& status) {
    const unsigned parts = ThreadCount(threads, shape.lines / 64 + 1);
    std::vector<PartCounts> counts(parts);
    InParallel(shape.lines, parts, [&](unsigned me, std::int64_t begin, std::int64_t end) {
        CountPart(file, shape, missing, status, begin, end, counts[me]);
    });
    return counts;
}

bool AnyBad(const std::vector<PartCounts>& parts) {
    return std::any_of(parts.begin(), parts.end(), [](const PartCounts& p) { return p.firstBad >= 0; });
}

// Throws the first fault of the parts' lines, or of a last line cut short.
void ThrowFaults(const std::string& path, const MappedFile& file, const TextShape& shape,
                 const std::vector<PartCounts>& parts, char missing) {
    for (const PartCounts& p : parts)
        if (p.readError != 0) throw DataSetError(fmt::format("{}: {}", path, std::strerror(p.readError)));
    const auto throwAt = [&](std::int64_t line, std::size_t length, const char* otherwise) {
        const std::string fault = TextLineFault(file.data() + static_cast<std::size_t>(line) * shape.lineBytes, length,
                                                shape.snps, line + 1, missing);
        throw DataSetError(
            fmt::format("{}: {}", path, fault.empty() ? fmt::format(fmt::runtime(otherwise), line + 1) : fault));
    };
    for (const PartCounts& p : parts)
        if (p.firstBad >= 0) throwAt(p.firstBad, shape.lineBytes, "line {} does not end as line 1 does");
    if (file.size() % shape.lineBytes != 0) throwAt(shape.lines, file.size() % shape.lineBytes, "line {} has no end");
}

// Each SNP's counts from the parts' sums; codes 1 are the rest of each status.
void AddSums(DataSetTally& tally, const std::vector<PartCounts>& parts) {
    const std::size_t n = tally.snps.size();
    for (std::size_t j = 0; j < n; ++j) {
        SnpTally& t = tally.snps[j];
        for (const PartCounts& part : parts) {
            const std::vector<std::uint32_t>& sum = part.sums;
            t.cases[1] += sum[j];
            t.cases[2] += sum[n + j];
            t.controls[1] += sum[2 * n + j];
            t.controls[2] += sum[3 * n + j];
            t.cases[0] -= sum[4 * n + j];
            t.controls[0] -= sum[5 * n + j];
        }
        t.cases[0] += tally.cases - t.cases[1] - t.cases[2];
        t.controls[0] += tally.controls - t.controls[1] - t.controls[2];
    }
}

// Groups of chosen SNPs (indices [first, end) of `kept`) near enough in a line to be read together.
std::vector<std::pair<std::size_t, std::size_t>> NearbyGroups(const std::vector<std::int32_t>& kept) {
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (groups.empty() || 2 * static_cast<std::size_t>(kept[k] - kept[groups.back().first]) >= kReadGap)
            groups.emplace_back(k, k + 1);
        else
            groups.back().second = k + 1;
    return groups;
}

// The chosen SNPs' codes, a byte a line, once the lines are known to be sound: read with a
// pread a line for each group of nearby SNPs, as the pages of the mapping are costly to touch.
void ReadChosenColumns(const std::string& path, const MappedFile& file, const TextShape& shape,
                       const std::vector<std::int32_t>& kept, char missing, unsigned threads, DataSetTally& tally) {
    const auto groups = NearbyGroups(kept);
    std::vector<std::vector<std::uint8_t>*> columns;
    for (const std::int32_t p : kept) {
        columns.push_back(&tally.columns[p]);
        columns.back()->resize(static_cast<std::size_t>(shape.lines));
    }
    const unsigned parts = ThreadCount(threads, groups.empty() ? 1 : shape.lines / 64 + 1);
    std::vector<int> readErrors(parts, 0);
    InParallel(shape.lines, parts, [&](unsigned me, std::int64_t begin, std::int64_t end) {
        std::vector<std::uint8_t> span(kReadGap);
        for (const auto& [first, stop] : groups) {
            const std::size_t from = 2 * static_cast<std::size_t>(kept[first] - 1);
            const std::size_t length = 2 * static_cast<std::size_t>(kept[stop - 1] - kept[first]) + 1;
            for (std::int64_t i = begin; i < end; ++i) {
                const ::ssize_t r = ::pread(file.descriptor(), span.data(), length,
                                            static_cast<::off_t>(static_cast<std::size_t>(i) * shape.lineBytes + from));
                if (r != static_cast<::ssize_t>(length)) {
                    readErrors[me] = r < 0 ? errno : EIO;
                    return;
                }
                for (std::size_t k = first; k < stop; ++k) {
                    const char code = static_cast<char>(span[2 * static_cast<std::size_t>(kept[k] - kept[first])]);
                    (*columns[k])[static_cast<std::size_t>(i)] =
                        missing != 0 && code == missing ? 0 : static_cast<std::uint8_t>(code - kTextZero);
                }
            }
        }
    });
    for (const int error : readErrors)
        if (error != 0) throw DataSetError(fmt::format("{}: {}", path, std::strerror(error)));
}

}  // namespace

DataSetTally TallyTextFile(const std::string& path, const ChooseSnps& chosen, unsigned threads,
                           const MissingCode& missingCode) {
    const MappedFile file(path, false);   // for line 1, the faults and the chosen SNPs: the counting reads its lines
    const TextShape shape = ShapeOf(path, file);
    DataSetTally tally;
    tally.kind = "text file";
    tally.snps.resize(shape.n());
    for (std::int64_t j = 1; j <= shape.snps; ++j) tally.snpNames.push_back(fmt::format("snp{}", j));
    tally.status.assign(static_cast<std::size_t>(shape.lines), Status::Unknown);

    // a line with another code is read again with the missing code, if the data set has one
    char missing = 0;
    std::vector<PartCounts> parts = CountLines(file, shape, threads, missing, tally.status);
    if (missingCode && AnyBad(parts)) {
        missing = missingCode();
        if (missing != 0) parts = CountLines(file, shape, threads, missing, tally.status);
    }
    ThrowFaults(path, file, shape, parts, missing);

    for (const Status s : tally.status) (s == Status::Case ? tally.cases : tally.controls) += 1;
    AddSums(tally, parts);
    ReadChosenColumns(path, file, shape, ChosenWithin(chosen(), shape.snps), missing, threads, tally);
    return tally;
}

}  // namespace tarvex
