#include "Panel.h"
#include "ThreadPool.h"
#include "Utf8.h"
#include "VcfGenotype.h"

#include <fmt/format.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarvex {

namespace {

bool IsBase(std::string_view allele) {
    return allele.size() == 1 && std::strchr("ACGTacgt", allele[0]) != nullptr;
}

// A chromosome's name without a leading "chr", so that maps and panels that
// spell it differently still meet.
std::string Bare(const std::string& name) {
    return name.rfind("chr", 0) == 0 ? name.substr(3) : name;
}

// A record as the reader sees it, from a VCF's text or a BCF's fields.
struct Record {
    std::string_view chromosome;
    std::int64_t position = 0;   // 1-based
    std::string_view id;
    int alleles = 0;             // REF and each ALT
    std::string_view ref, alt;   // alt: the first ALT
};

std::string RecordName(const Record& record) {
    return fmt::format("{}:{} ({})", record.chromosome, record.position,
                       !record.id.empty() && record.id != "." ? record.id : "no ID");
}

// The panel's file, its header, and where its records come from: the whole file
// or a region through its index. VCF records are read as text lines and only
// the columns a panel needs are parsed; BCF records are read by htslib and only
// their strings and the raw GT values are unpacked.
struct Reading {
    std::string file;
    htsFile* in = nullptr;
    bcf_hdr_t* header = nullptr;
    bool bcf = false;
    tbx_t* tabix = nullptr;
    hts_idx_t* index = nullptr;
    hts_itr_t* region = nullptr;
    bool emptyRegion = false;   // the region names a chromosome the index does not have
    kstring_t line = KS_INITIALIZE;
    bcf1_t* record = nullptr;
    float* cm = nullptr;
    int cmSize = 0;
    std::vector<std::string_view> fields;

    ~Reading() {
        ks_free(&line);
        std::free(cm);
        if (record) bcf_destroy(record);
        if (region) hts_itr_destroy(region);
        if (tabix) tbx_destroy(tabix);
        if (index) hts_idx_destroy(index);
        if (header) bcf_hdr_destroy(header);
        if (in) hts_close(in);
    }

    // The next record's line (VCF) or fields (BCF); false at the end.
    bool next() {
        if (emptyRegion) return false;
        int r;
        if (bcf) r = region ? bcf_itr_next(in, region, record) : bcf_read(in, header, record);
        else r = region ? tbx_itr_next(in, tabix, region, &line) : hts_getline(in, KS_SEP_LINE, &line);
        // a block that cannot be inflated may still hand over the part of a line before it
        const BGZF* blocks = hts_get_bgzfp(in);
        if (r < -1 || (blocks && blocks->errcode != 0))
            throw PanelError(fmt::format("The panel {} cannot be read: it is truncated or corrupt.", file));
        return r >= 0;
    }
};

// Whether a region is chr, chr:from or chr:from-to (positions may hold commas).
bool IsRegion(const std::string& region) {
    const auto colon = region.rfind(':');
    if (colon == std::string::npos) return !region.empty();
    const std::string range = region.substr(colon + 1);
    const auto dash = range.find('-');
    const auto number = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789,") == std::string::npos;
    };
    return colon > 0 && number(range.substr(0, dash)) && (dash == std::string::npos || number(range.substr(dash + 1)));
}

void Open(Reading& in, const PanelOptions& options) {
    const std::string& file = options.file;
    in.file = file;
    if (!options.region.empty() && !IsRegion(options.region))
        throw PanelError(fmt::format("The region '{}' is not chr, chr:from or chr:from-to.", options.region));
    in.in = hts_open(file.c_str(), "r");
    if (!in.in || (hts_get_format(in.in)->format != vcf && hts_get_format(in.in)->format != bcf)) {
        const std::string why = in.in ? "it is not a VCF or BCF file" : std::strerror(errno);
        // a bgzipped file gzipped again (as a package's documentation folder may ship it)
        const std::unique_ptr<std::remove_pointer_t<gzFile>, int (*)(gzFile)> gz(gzopen(file.c_str(), "rb"), gzclose);
        unsigned char magic[2] = {0, 0};
        if (gz && gzread(gz.get(), magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b && !gzdirect(gz.get()))
            throw PanelError(fmt::format("The panel {} cannot be read: it is compressed twice (zcat it to a .bcf or "
                                         ".vcf.gz first).",
                                         file));
        throw PanelError(fmt::format("The panel {} cannot be read: {}.", file, why));
    }
    in.bcf = hts_get_format(in.in)->format == bcf;
    // a bgzipped file cut short may end at a block's end, and read as a shorter panel
    if (hts_get_format(in.in)->compression == bgzf && bgzf_check_EOF(hts_get_bgzfp(in.in)) == 0)
        throw PanelError(fmt::format("The panel {} is truncated: it lacks the end-of-file block of a bgzipped file.", file));
    in.header = bcf_hdr_read(in.in);
    if (!in.header) throw PanelError(fmt::format("The panel {} cannot be read: its header is not a VCF header.", file));
    if (in.bcf) in.record = bcf_init();
    if (options.region.empty()) return;
    const std::string needIndex = " (a region needs the panel's .csi or .tbi index)";
    if (in.bcf) {
        in.index = bcf_index_load(file.c_str());
        if (!in.index) throw PanelError(fmt::format("The panel {} cannot be read: no index{}.", file, needIndex));
        in.region = bcf_itr_querys(in.index, in.header, options.region.c_str());
    } else {
        in.tabix = tbx_index_load(file.c_str());
        if (!in.tabix) throw PanelError(fmt::format("The panel {} cannot be read: no index{}.", file, needIndex));
        in.region = tbx_itr_querys(in.tabix, options.region.c_str());
    }
    in.emptyRegion = !in.region;
}

// A VCF's lines, read by htslib on a thread of the pool while this one parses
// them: reading and inflating take about as long as the parsing.
class Lines {
public:
    explicit Lines(Reading& in) : m_in(in), m_reader(StartOnPool([this] { read(); })) {}
    ~Lines() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_reader.wait();   // read() throws nothing: it keeps its error for take()
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // The next line into `line` (valid until the next call); false at the end.
    bool next(std::string_view& line) {
        if (m_at == m_batch.ends.size() && !take()) return false;
        const std::size_t from = m_at == 0 ? 0 : m_batch.ends[m_at - 1];
        line = std::string_view(m_batch.text).substr(from, m_batch.ends[m_at] - from);
        ++m_at;
        return true;
    }

private:
    struct Batch {
        std::string text;
        std::vector<std::size_t> ends;   // where each line ends in text
    };
    static constexpr std::size_t kLines = 256;   // a batch's lines
    static constexpr std::size_t kBatches = 8;   // batches read ahead at the most

    // The next batch read; false at the end. Rethrows what stopped the reading.
    bool take() {
        std::unique_lock lock(m_mutex);
        if (!m_batch.ends.empty()) m_spare.push_back(std::move(m_batch));
        m_batch = {};
        m_at = 0;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_read.empty() || m_done; });
        if (m_read.empty()) {
            if (m_error) std::rethrow_exception(m_error);
            return false;
        }
        m_batch = std::move(m_read.front());
        m_read.pop_front();
        m_changed.notify_all();
        return true;
    }

    void read() {
        try {
            for (bool more = true; more;) {
                Batch batch;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_stop || m_read.size() < kBatches; });
                    if (m_stop) return;
                    if (!m_spare.empty()) {
                        batch = std::move(m_spare.back());
                        m_spare.pop_back();
                    }
                }
                batch.text.clear();
                batch.ends.clear();
                while (batch.ends.size() < kLines && (more = m_in.next())) {
                    batch.text.append(m_in.line.s, m_in.line.l);
                    batch.ends.push_back(batch.text.size());
                }
                {
                    const std::lock_guard lock(m_mutex);
                    if (!batch.ends.empty()) m_read.push_back(std::move(batch));
                    m_done = !more;
                }
                m_changed.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard lock(m_mutex);
                m_error = std::current_exception();
                m_done = true;
            }
            m_changed.notify_all();
        }
    }

    Reading& m_in;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_read;
    std::vector<Batch> m_spare;
    bool m_done = false, m_stop = false;
    std::exception_ptr m_error;
    Batch m_batch;
    std::size_t m_at = 0;
    PoolTask m_reader;   // last: it starts once the rest is made
};

// Splits s at `separator` into `out` (at most `most` pieces; the last takes the rest).
void Split(std::string_view s, char separator, std::size_t most, std::vector<std::string_view>& out) {
    out.clear();
    while (out.size() + 1 < most) {
        const auto at = s.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
    out.push_back(s);
}

// What is wrong with one sample's GT, if anything.
enum class Call { Fine, Haploid, NotDiploid, Missing, Unphased, BadAllele, Columns };

struct Failure {
    Call call;
    int sample;
};

[[noreturn]] void Fail(const Reading& in, const Record& record, const Failure& f) {
    const std::string& file = in.file;
    const char* sample = in.header->samples[f.sample];
    const std::string at = RecordName(record);
    switch (f.call) {
        case Call::Haploid:
            throw PanelError(fmt::format("The panel {} has a haploid call of {} at {}; it takes diploid genotypes.",
                                         file, sample, at));
        case Call::Missing:
            throw PanelError(fmt::format("The panel {} has a missing call of {} at {}; a panel must be complete "
                                         "(impute it first).",
                                         file, sample, at));
        case Call::Unphased:
            throw PanelError(fmt::format("The panel {} is not phased: {} is an unphased heterozygote at {} "
                                         "(phase it first, e.g. with SHAPEIT).",
                                         file, sample, at));
        case Call::BadAllele:
            throw PanelError(fmt::format("The panel {} has a call of {} at {} naming an allele the record does not have.",
                                         file, sample, at));
        case Call::Columns:
            throw PanelError(fmt::format("The panel {} has a record at {} whose sample columns are not its header's {}.",
                                         file, at, bcf_hdr_nsamples(in.header)));
        case Call::NotDiploid:
        case Call::Fine: break;
    }
    throw PanelError(fmt::format("The panel {} has no diploid GT at {}; it takes phased diploid genotypes.", file, at));
}

// One sample's two alleles (0 REF, 1 ALT) into out[0], out[1].
Call Judge(int x, int y, bool phased) {
    if (x > 1 || y > 1) return Call::BadAllele;
    if (x != y && !phased) return Call::Unphased;
    return Call::Fine;
}

// A VCF sample's GT text ("0|1"), into out; the text ends at a tab, a colon or the line's end.
Call TextCall(const char* p, const char* end, std::uint8_t* out) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // the common case: one digit, a separator, one digit
    if (end - p >= 3 && digit(p[0]) && (p[1] == gt::kPhased || p[1] == gt::kUnphased) && digit(p[2]) &&
        (end - p == 3 || p[3] == ':')) {
        out[0] = static_cast<std::uint8_t>(p[0] - gt::kRefAllele);
        out[1] = static_cast<std::uint8_t>(p[2] - gt::kRefAllele);
        return Judge(out[0], out[1], p[1] == gt::kPhased);
    }
    int alleles[2] = {0, 0};
    int count = 0;
    bool missing = false, phased = false;
    if (p < end && (*p == gt::kPhased || *p == gt::kUnphased)) ++p;   // a leading phase mark
    while (p < end && *p != ':') {
        if (count > 0) {
            if (*p != gt::kPhased && *p != gt::kUnphased) return Call::NotDiploid;
            if (count == 1) phased = *p == gt::kPhased;
            ++p;
        }
        int allele = 0;
        if (p < end && *p == gt::kMissingAllele) {
            missing = true;
            ++p;
        } else if (p < end && digit(*p)) {
            for (; p < end && digit(*p); ++p) allele = std::min(allele * 10 + (*p - '0'), 1000);
        } else {
            return Call::NotDiploid;
        }
        if (count < 2) alleles[count] = allele;
        ++count;
    }
    if (count == 1) return Call::Haploid;
    if (count != 2) return Call::NotDiploid;
    if (missing) return Call::Missing;
    out[0] = static_cast<std::uint8_t>(std::min(alleles[0], 9));
    out[1] = static_cast<std::uint8_t>(std::min(alleles[1], 9));
    return Judge(alleles[0], alleles[1], phased);
}

// A VCF line's columns up to FORMAT into `record`; the samples' columns are left in in.fields.back().
void ParseLine(Reading& in, std::string_view line, Record& record) {
    Split(line, '\t', 10, in.fields);
    if (in.fields.size() < 8)
        throw PanelError(fmt::format("The panel {} has a record of {} columns: {}", in.file, in.fields.size(),
                                     line.substr(0, 60)));
    record.chromosome = in.fields[0];
    const std::string_view pos = in.fields[1];
    record.position = 0;
    if (pos.empty() || pos.size() > 12 || pos.find_first_not_of("0123456789") != std::string_view::npos)
        throw PanelError(fmt::format("The panel {} has a record whose POS is not a position: {}", in.file, line.substr(0, 60)));
    for (const char c : pos) record.position = record.position * 10 + (c - '0');
    record.id = in.fields[2];
    record.ref = in.fields[3];
    const std::string_view alt = in.fields[4];
    record.alt = alt.substr(0, alt.find(','));
    record.alleles = alt == "." ? 1 : 2 + static_cast<int>(std::count(alt.begin(), alt.end(), ','));
}

// The CM value of a VCF line's INFO column.
std::optional<float> TextCm(std::string_view info) {
    while (!info.empty()) {
        const auto end = info.find(';');
        const std::string_view item = info.substr(0, end);
        if (item.size() > 3 && item.substr(0, 3) == "CM=") {
            const std::string value(item.substr(3, item.find(',') - 3));
            char* rest = nullptr;
            const float cm = std::strtof(value.c_str(), &rest);
            if (rest != value.c_str() && *rest == 0) return cm;
            return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        info.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// A VCF line's calls into alleles (2 a sample); the first fault, if any.
std::optional<Failure> TextCalls(const Reading& in, int samples, std::uint8_t* alleles) {
    if (in.fields.size() < 10) return Failure{Call::NotDiploid, 0};
    // where GT lies among the FORMAT's keys
    std::string_view format = in.fields[8];
    int gtAt = 0;
    for (;; ++gtAt) {
        const auto colon = format.find(':');
        if (format.substr(0, colon) == gt::kGtKey) break;
        if (colon == std::string_view::npos) return Failure{Call::NotDiploid, 0};
        format.remove_prefix(colon + 1);
    }
    const std::string_view rest = in.fields[9];
    const char* p = rest.data();
    const char* const end = p + rest.size();
    const auto digit = [](char c) { return c >= gt::kRefAllele && c <= gt::kAltAllele; };
    for (int i = 0; i < samples; ++i) {
        // the common case: a GT alone of "0|1", "1|1", ...
        if (gtAt == 0 && end - p >= 3 && digit(p[0]) && p[1] == gt::kPhased && digit(p[2]) &&
            (end - p == 3 || p[3] == '\t')) {
            alleles[2 * i] = static_cast<std::uint8_t>(p[0] - gt::kRefAllele);
            alleles[2 * i + 1] = static_cast<std::uint8_t>(p[2] - gt::kRefAllele);
            p += 4;
            continue;
        }
        if (p > end) return Failure{Call::Columns, 0};   // fewer samples than the header's
        const char* stop = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
        if (!stop) stop = end;
        const char* at = p;
        for (int k = 0; k < gtAt && at; ++k) {
            at = static_cast<const char*>(std::memchr(at, ':', static_cast<std::size_t>(stop - at)));
            if (at) ++at;
        }
        const Call call = at ? TextCall(at, stop, alleles + 2 * i) : Call::NotDiploid;
        if (call != Call::Fine) return Failure{call, i};
        p = stop + 1;
    }
    if (p <= end) return Failure{Call::Columns, 0};   // more samples than the header's
    return std::nullopt;
}

// A BCF record's GT values into alleles (2 a sample); the first fault, if any.
std::optional<Failure> BinaryCalls(const Reading& in, int samples, std::uint8_t* alleles) {
    bcf_unpack(in.record, BCF_UN_FMT);
    const bcf_fmt_t* field = bcf_get_fmt(in.header, in.record, gt::kGtKey);
    if (!field || field->n != 2) return Failure{field && field->n == 1 ? Call::Haploid : Call::NotDiploid, 0};
    const auto each = [&](auto type, std::int32_t vectorEnd) -> std::optional<Failure> {
        using T = decltype(type);
        for (int i = 0; i < samples; ++i) {
            T v[2];
            std::memcpy(v, field->p + static_cast<std::size_t>(i) * 2 * sizeof(T), sizeof v);
            const gt::Call read = gt::CallOf(v[0], v[1], static_cast<T>(vectorEnd));
            if (read.kind == gt::Call::Haploid) return Failure{Call::Haploid, i};
            if (read.kind == gt::Call::Missing) return Failure{Call::Missing, i};
            const Call call = Judge(read.first, read.second, read.phased);
            if (call != Call::Fine) return Failure{call, i};
            alleles[2 * i] = static_cast<std::uint8_t>(read.first);
            alleles[2 * i + 1] = static_cast<std::uint8_t>(read.second);
        }
        return std::nullopt;
    };
    switch (field->type) {
        case BCF_BT_INT8: return each(std::int8_t{}, bcf_int8_vector_end);
        case BCF_BT_INT16: return each(std::int16_t{}, bcf_int16_vector_end);
        case BCF_BT_INT32: return each(std::int32_t{}, bcf_int32_vector_end);
        default: return Failure{Call::NotDiploid, 0};
    }
}

// A genetic map's lines "pos chr cM" as read, in the file's order.
struct MapLines {
    std::string file;
    std::vector<std::string> chromosomes;   // without "chr"
    struct Line {
        std::int64_t pos;
        double cM;
        std::size_t chromosome;
        int number;
    };
    std::vector<Line> lines;
};

MapLines ReadMapLines(const std::string& mapFile) {
    const std::unique_ptr<std::remove_pointer_t<gzFile>, int (*)(gzFile)> in(gzopen(mapFile.c_str(), "rb"), gzclose);
    if (!in) throw PanelError(fmt::format("The genetic map {} cannot be read.", mapFile));
    gzbuffer(in.get(), 1 << 17);
    MapLines map;
    map.file = mapFile;
    char line[4096];
    int number = 0;
    std::size_t last = 0;   // the chromosome of the line before
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (gzgets(in.get(), line, sizeof line)) {
        ++number;
        // the line's first three words
        std::string_view words[3];
        int count = 0;
        for (const char* p = line; *p && count < 3;) {
            while (*p && space(*p)) ++p;
            const char* start = p;
            while (*p && !space(*p)) ++p;
            if (p > start) words[count++] = std::string_view(start, static_cast<std::size_t>(p - start));
        }
        if (count == 0) continue;   // a blank line
        if (count < 3) throw PanelError(fmt::format("{}:{}: a genetic map's line is 'pos chr cM'.", mapFile, number));
        std::int64_t pos = 0;
        double cM = 0;
        const auto whole = [](std::string_view word, auto& value) {
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
            return error == std::errc() && end == word.data() + word.size();
        };
        if (!whole(words[0], pos) || !whole(words[2], cM)) {
            if (number == 1) continue;   // the header
            throw PanelError(fmt::format("{}:{}: a genetic map's line is 'pos chr cM'.", mapFile, number));
        }
        if (!std::isfinite(cM))
            throw PanelError(fmt::format("{}:{}: the cM '{}' is not a finite number.", mapFile, number, words[2]));
        std::string_view chromosome = words[1];
        if (chromosome.substr(0, 3) == "chr") chromosome.remove_prefix(3);
        if (last >= map.chromosomes.size() || map.chromosomes[last] != chromosome) {
            last = static_cast<std::size_t>(std::find(map.chromosomes.begin(), map.chromosomes.end(), chromosome) -
                                            map.chromosomes.begin());
            if (last == map.chromosomes.size()) map.chromosomes.emplace_back(chromosome);
        }
        map.lines.push_back({pos, cM, last, number});
    }
    return map;
}

// The genetic positions of one chromosome's SNPs from a map's lines.
std::vector<double> Interpolate(const MapLines& map, const std::string& chromosome, const std::vector<std::int64_t>& positions) {
    const std::size_t key = static_cast<std::size_t>(
        std::find(map.chromosomes.begin(), map.chromosomes.end(), Bare(chromosome)) - map.chromosomes.begin());
    std::vector<std::pair<std::int64_t, double>> points;
    for (const MapLines::Line& line : map.lines) {
        if (line.chromosome != key) continue;
        if (!points.empty() && (line.pos < points.back().first || line.cM < points.back().second))
            throw PanelError(fmt::format("{}:{}: the map's positions and cM must not decrease.", map.file, line.number));
        points.emplace_back(line.pos, line.cM);
    }
    if (points.empty())
        throw PanelError(fmt::format("The genetic map {} has no points on chromosome {}{}.", map.file, chromosome,
                                     map.lines.empty() ? " (it holds no 'pos chr cM' lines)" : ""));
    std::vector<double> cM;
    cM.reserve(positions.size());
    for (const std::int64_t p : positions) {
        const auto next = std::lower_bound(points.begin(), points.end(), p,
                                           [](const auto& point, std::int64_t x) { return point.first < x; });
        if (next == points.begin()) cM.push_back(points.front().second);
        else if (next == points.end()) cM.push_back(points.back().second);
        else {
            const auto& [p1, c1] = *(next - 1);
            const auto& [p2, c2] = *next;
            cM.push_back(p2 == p1 ? c2 : c1 + (c2 - c1) * static_cast<double>(p - p1) / static_cast<double>(p2 - p1));
        }
    }
    return cM;
}

}  // namespace

std::optional<std::int64_t> Panel::find(const std::string& name) const {
    const auto colon = name.rfind(':');
    if (colon != std::string::npos && colon + 1 < name.size() &&
        name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        const std::string chromosome = Bare(name.substr(0, colon));
        const std::int64_t position = std::stoll(name.substr(colon + 1));
        for (std::size_t s = 0; s < snps.size(); ++s)
            if (snps[s].position == position && Bare(chromosomes[static_cast<std::size_t>(snps[s].chromosome)]) == chromosome)
                return static_cast<std::int64_t>(s);
        return std::nullopt;
    }
    for (std::size_t s = 0; s < snps.size(); ++s)
        if (snps[s].id == name) return static_cast<std::int64_t>(s);
    return std::nullopt;
}

std::string Panel::place(std::int64_t s) const {
    const PanelSnp& snp = snps[static_cast<std::size_t>(s)];
    return fmt::format("{}:{}", chromosomes[static_cast<std::size_t>(snp.chromosome)], snp.position);
}

Panel ReadPanel(const PanelOptions& options) {
    const std::string& file = options.file;
    if (!std::filesystem::exists(file)) throw PanelError(fmt::format("The panel {} does not exist.", file));
    // read before a byte of either is: a FIFO or a device would be read for ever, or read twice
    for (const std::string& path : {file, options.geneticMap})
        if (!path.empty() && std::filesystem::exists(path) && !std::filesystem::is_regular_file(path))
            throw PanelError(fmt::format("{} is not a regular file: a panel and its map are read from files on disk, "
                                         "not from a FIFO or a device.",
                                         path));
    // the map is read beside the panel
    MapLines mapLines;
    PoolTask map;   // after mapLines: a panel refused meanwhile waits for the map's task before mapLines goes
    if (!options.geneticMap.empty()) map = StartOnPool([&] { mapLines = ReadMapLines(options.geneticMap); });
    Reading in;
    Open(in, options);
    const bcf_hdr_t* header = in.header;
    Panel panel;
    panel.options = options;
    const int samples = bcf_hdr_nsamples(header);
    if (samples == 0) throw PanelError(fmt::format("The panel {} holds no samples.", file));
    for (int i = 0; i < samples; ++i) panel.samples.emplace_back(header->samples[i]);
    panel.haplotypes = 2 * std::int64_t{samples};
    const int cmId = bcf_hdr_id2int(header, BCF_DT_ID, "CM");
    const bool infoCm = options.geneticMap.empty() && cmId >= 0 && bcf_hdr_idinfo_exists(header, BCF_HL_INFO, cmId);
    panel.mapSource = !options.geneticMap.empty() ? MapSource::File : infoCm ? MapSource::InfoCm : MapSource::Constant;

    // SNP s's minor alleles at bit s % 64 of chunk s / 64, which holds one word a haplotype
    const auto haplotypes = static_cast<std::size_t>(panel.haplotypes);
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint8_t> alleles(haplotypes);   // 1 = ALT
    Record record;
    std::optional<Lines> lines;
    if (!in.bcf) lines.emplace(in);
    std::string_view line;
    while (in.bcf ? in.next() : lines->next(line)) {
        if (in.bcf) {
            bcf1_t* r = in.record;
            bcf_unpack(r, BCF_UN_STR);
            record.chromosome = bcf_hdr_id2name(header, r->rid);
            record.position = r->pos + 1;
            record.id = r->d.id ? r->d.id : ".";
            record.alleles = r->n_allele;
            record.ref = r->n_allele > 0 ? r->d.allele[0] : "";
            record.alt = r->n_allele > 1 ? r->d.allele[1] : "";
        } else {
            if (line.empty() || line[0] == '#') continue;
            ParseLine(in, line, record);
        }
        if (record.alleles > 2)
            throw PanelError(fmt::format("The panel {} has a record of {} alleles at {}; it takes biallelic SNPs "
                                         "(split or drop such records first: bcftools view -m2 -M2 -v snps).",
                                         file, record.alleles, RecordName(record)));
        if (record.alleles < 2 || !IsBase(record.ref) || !IsBase(record.alt)) {
            if (record.alleles < 2) ++panel.skippedRare;
            else ++panel.skippedNonSnps;
            continue;
        }
        const std::optional<Failure> failure = in.bcf ? BinaryCalls(in, samples, alleles.data())
                                                      : TextCalls(in, samples, alleles.data());
        if (failure) Fail(in, record, *failure);
        const auto alt = static_cast<std::int64_t>(std::count(alleles.begin(), alleles.end(), std::uint8_t{1}));
        const std::int64_t minorCount = std::min(alt, panel.haplotypes - alt);
        const double maf = static_cast<double>(minorCount) / static_cast<double>(panel.haplotypes);
        if (minorCount == 0 || maf < options.minMaf) {
            ++panel.skippedRare;
            continue;
        }
        // the formats' headers and the truth file hold the names: JSON takes UTF-8 alone
        for (const std::string_view name : {std::string_view(record.chromosome), std::string_view(record.id)})
            if (MalformedUtf8Line(name))
                throw PanelError(fmt::format("The panel {} names a SNP in bytes that are not UTF-8 at {}.", file,
                                             RecordName(record)));
        PanelSnp snp;
        if (panel.chromosomes.empty() || panel.chromosomes.back() != record.chromosome) {
            if (std::find(panel.chromosomes.begin(), panel.chromosomes.end(), record.chromosome) != panel.chromosomes.end())
                throw PanelError(fmt::format("The panel {} is not sorted: chromosome {} comes back at {}.", file,
                                             record.chromosome, RecordName(record)));
            panel.chromosomes.emplace_back(record.chromosome);
        }
        snp.chromosome = static_cast<std::int32_t>(panel.chromosomes.size() - 1);
        snp.position = record.position;
        if (!panel.snps.empty() && panel.snps.back().chromosome == snp.chromosome &&
            panel.snps.back().position > snp.position)
            throw PanelError(fmt::format("The panel {} is not sorted by position at {}.", file, RecordName(record)));
        snp.id = record.id;
        snp.minorIsAlt = alt <= panel.haplotypes - alt;
        snp.minor = static_cast<char>(std::toupper((snp.minorIsAlt ? record.alt : record.ref)[0]));
        snp.major = static_cast<char>(std::toupper((snp.minorIsAlt ? record.ref : record.alt)[0]));
        snp.maf = maf;
        if (infoCm) {
            std::optional<float> cm;
            if (in.bcf) {
                if (bcf_get_info_float(header, in.record, "CM", &in.cm, &in.cmSize) >= 1) cm = in.cm[0];
            } else {
                cm = TextCm(in.fields[7]);
            }
            if (!cm)
                throw PanelError(fmt::format("The panel {} has no CM value at {}, though its header defines CM; give "
                                             "a genetic map.",
                                             file, RecordName(record)));
            if (!std::isfinite(*cm))
                throw PanelError(fmt::format("The panel {} has CM {} at {}, not a finite number.", file, *cm,
                                             RecordName(record)));
            if (!panel.snps.empty() && panel.snps.back().chromosome == snp.chromosome && *cm < panel.snps.back().cM)
                throw PanelError(fmt::format("The panel {} has CM {} at {}, below the {} of the SNP before it: its CM "
                                             "must not decrease.",
                                             file, *cm, RecordName(record), panel.snps.back().cM));
            snp.cM = *cm;
        } else {
            snp.cM = static_cast<double>(snp.position) * 1e-6;   // 1 cM/Mb unless a map says otherwise
        }
        const std::size_t s = panel.snps.size();
        if (s % 64 == 0) chunks.resize(chunks.size() + haplotypes, 0);
        std::uint64_t* chunk = chunks.data() + s / 64 * haplotypes;
        const std::uint8_t flip = snp.minorIsAlt ? 0 : 1;
        for (std::size_t h = 0; h < haplotypes; ++h) chunk[h] |= std::uint64_t{static_cast<std::uint8_t>(alleles[h] ^ flip)} << (s & 63);
        panel.snps.push_back(std::move(snp));
    }
    if (panel.snps.empty())
        throw PanelError(fmt::format("The panel {} holds no biallelic SNP{}{}.", file,
                                     options.region.empty() ? "" : " in " + options.region,
                                     options.minMaf > 0 ? fmt::format(" with a MAF of {} or more", options.minMaf) : ""));

    if (panel.mapSource == MapSource::File) {
        map.wait();
        const MapLines& lines = mapLines;
        for (std::int32_t c = 0; c < static_cast<std::int32_t>(panel.chromosomes.size()); ++c) {
            std::vector<std::int64_t> positions;
            std::vector<std::size_t> at;
            for (std::size_t s = 0; s < panel.snps.size(); ++s)
                if (panel.snps[s].chromosome == c) {
                    positions.push_back(panel.snps[s].position);
                    at.push_back(s);
                }
            const std::vector<double> cM = Interpolate(lines, panel.chromosomes[static_cast<std::size_t>(c)], positions);
            for (std::size_t k = 0; k < at.size(); ++k) panel.snps[at[k]].cM = cM[k];
        }
    }

    // haplotype by haplotype
    const auto words = static_cast<std::size_t>(panel.wordsPerHaplotype());
    panel.bits.resize(haplotypes * words);
    for (std::size_t h = 0; h < haplotypes; ++h)
        for (std::size_t w = 0; w < words; ++w) panel.bits[h * words + w] = chunks[w * haplotypes + h];
    return panel;
}

std::vector<double> MapPositions(const std::string& mapFile, const std::string& chromosome,
                                 const std::vector<std::int64_t>& positions) {
    return Interpolate(ReadMapLines(mapFile), chromosome, positions);
}

double HaplotypeR2(const Panel& panel, std::int64_t a, std::int64_t b) {
    std::int64_t na = 0, nb = 0, nab = 0;
    for (std::int64_t h = 0; h < panel.haplotypes; ++h) {
        const bool x = panel.allele(h, a), y = panel.allele(h, b);
        na += x;
        nb += y;
        nab += x && y;
    }
    const double n = static_cast<double>(panel.haplotypes);
    const double pa = na / n, pb = nb / n, d = nab / n - pa * pb;
    const double denominator = pa * (1 - pa) * pb * (1 - pb);
    return denominator > 0 ? d * d / denominator : 0;
}

std::vector<Tag> TagsOf(const Panel& panel, std::int64_t s, double minR2, std::int64_t window) {
    std::vector<Tag> tags;
    const PanelSnp& at = panel.snps[static_cast<std::size_t>(s)];
    for (std::int64_t t = 0; t < panel.snpCount(); ++t) {
        const PanelSnp& other = panel.snps[static_cast<std::size_t>(t)];
        if (t == s || other.chromosome != at.chromosome || std::abs(other.position - at.position) > window) continue;
        const double r2 = HaplotypeR2(panel, s, t);
        if (r2 >= minR2) tags.push_back({t, r2});
    }
    return tags;
}

std::string MapDescription(const Panel& panel) {
    switch (panel.mapSource) {
        case MapSource::File: return panel.options.geneticMap;
        case MapSource::InfoCm: return "CM INFO field";
        case MapSource::Constant: break;
    }
    return "1 cM/Mb";
}

std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PanelError(fmt::format("The panel {} cannot be read for its checksum.", path));
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace tarvex
