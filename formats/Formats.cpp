// The result formats that lay codes out at offsets known before any draw: the
// text file, GAMETES, PLINK .ped and PLINK .bed. Each tile's bytes go straight
// to their own place in the file, from whichever thread made them.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <vector>

#include "CodeKernels.h"
#include "FormatFiles.h"
#include "LayoutKernels.h"
#include "ResultFormat.h"
#include "VcfFormat.h"

namespace tarvex {

namespace {

// A row of codes as its block holds them: a byte each, or packed four to a byte.
struct CodeRow {
    const std::uint8_t* codes;
    bool packed;
};

void Digits(const CodeRow& row, char* out, std::int64_t count, char zero) {
    if (row.packed) DigitsAndTabsPacked(row.codes, out, static_cast<std::size_t>(count), zero);
    else DigitsAndTabs(row.codes, out, static_cast<std::size_t>(count), zero);
}

// A format with one line per individual, in the individuals' order: a header,
// then for individual i its prefix, a fixed number of bytes per code and its end.
class IndividualLines : public FormatWriter {
public:
    IndividualLines(const std::string& path, const RunDescription& run) : m_run(run), m_file(path) {}

    LayoutOrder order() const override { return LayoutOrder::Individuals; }
    std::int64_t expectedBytes() const override { return offsetOf(m_run.individuals() + 1); }

    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    std::vector<ResultFile*> files() override { return {&m_file}; }

    void start() override {
        m_file.setLength(expectedBytes());
        if (!m_header.empty()) m_file.writeAt(0, m_header.data(), m_header.size());
    }

protected:
    // Takes the header; called once the derived layout is complete.
    void layOut() {
        m_header = header();
        m_headerBytes = static_cast<std::int64_t>(m_header.size());
    }

    virtual std::string header() const { return {}; }
    // Bytes of the lines of individuals 1 .. i - 1, the header not counted.
    virtual std::int64_t linesBefore(std::int64_t i) const = 0;
    // Writes individual i's line at `out`; returns its end.
    virtual char* line(std::int64_t i, const CodeRow& codes, char* out) const = 0;
    // Whether line() takes rows of packed codes too.
    virtual bool takesPacked() const { return false; }

    std::int64_t offsetOf(std::int64_t i) const { return m_headerBytes + linesBefore(i); }

    const RunDescription& m_run;
    ResultFile m_file;

private:
    class Writer : public TileWriter {
    public:
        explicit Writer(IndividualLines& format) : m_format(format) {}
        void add(const CodeBlock& block) override {
            write(block.firstRow, block.rows, [&](std::int64_t r) { return CodeRow{block.row(r), false}; });
        }
        bool addPacked(const PackedRows& rows) override {
            if (!m_format.takesPacked()) return false;
            write(rows.firstRow, rows.rows, [&](std::int64_t r) { return CodeRow{rows.row(r), true}; });
            return true;
        }

    private:
        template <class RowOf>
        void write(std::int64_t firstRow, std::int64_t rows, RowOf rowOf) {
            const std::int64_t first = m_format.offsetOf(firstRow);
            const auto bytes = static_cast<std::size_t>(m_format.offsetOf(firstRow + rows) - first);
            if (m_text.size() < bytes) m_text.resize(bytes);
            char* out = m_text.data();
            for (std::int64_t r = 0; r < rows; ++r) out = m_format.line(firstRow + r, rowOf(r), out);
            m_format.m_file.writeAt(first, m_text.data(), bytes);
        }

        IndividualLines& m_format;
        HugeVector<char> m_text;
    };

    std::string m_header;
    std::int64_t m_headerBytes = 0;
};

// The dialog's result file: each code and a tab, then the status, CR LF.
class TextFormat : public IndividualLines {
public:
    TextFormat(const std::string& path, const RunDescription& run) : IndividualLines(path, run) { layOut(); }
    double bytesPerCode() const override { return 2; }

private:
    std::int64_t linesBefore(std::int64_t i) const override { return (i - 1) * (2 * std::int64_t{m_run.snps} + 3); }
    bool takesPacked() const override { return true; }
    char* line(std::int64_t i, const CodeRow& codes, char* out) const override {
        Digits(codes, out, m_run.snps, '0');
        out += 2 * std::int64_t{m_run.snps};
        *out++ = i <= m_run.cases ? '1' : '2';
        *out++ = '\r';
        *out++ = '\n';
        return out;
    }
};

// GAMETES' layout: a header of SNP names and Class, then per individual the
// number of minor alleles at each SNP, tab-separated, and Class 1 (case) or 0.
class GametesFormat : public IndividualLines {
public:
    GametesFormat(const std::string& path, const RunDescription& run) : IndividualLines(path, run) { layOut(); }
    double bytesPerCode() const override { return 2; }

private:
    std::string header() const override {
        std::string text;
        for (std::int32_t j = 1; j <= m_run.snps; ++j) fmt::format_to(std::back_inserter(text), "snp{}\t", j);
        return text + "Class\n";
    }
    std::int64_t linesBefore(std::int64_t i) const override { return (i - 1) * (2 * std::int64_t{m_run.snps} + 2); }
    bool takesPacked() const override { return true; }
    char* line(std::int64_t i, const CodeRow& codes, char* out) const override {
        Digits(codes, out, m_run.snps, '0' - 1);
        out += 2 * std::int64_t{m_run.snps};
        *out++ = i <= m_run.cases ? '1' : '0';
        *out++ = '\n';
        return out;
    }
};

// The PLINK text fileset: PREFIX.ped, a line per individual ("case1 case1 0 0 0 2"
// and two alleles per SNP), and PREFIX.map, a line per SNP.
class PedFormat : public IndividualLines {
public:
    PedFormat(const std::string& ped, const std::string& map, const RunDescription& run)
        : IndividualLines(ped, run), m_map(map) {
        layOut();
    }
    double bytesPerCode() const override { return 4; }

    void finish() override {
        Appender out(m_map);
        for (std::int32_t j = 1; j <= m_run.snps; ++j) out.format("1 snp{} 0 {}\n", j, j);
        out.flush();
    }
    std::vector<ResultFile*> files() override { return {&m_file, &m_map}; }

private:
    // "name name 0 0 0 s": twice the name, its blank, and " 0 0 0 s"; then 4 bytes a SNP and "\n".
    static constexpr std::int64_t kCaseWord = 4;      // "case"
    static constexpr std::int64_t kControlWord = 7;   // "control"
    std::int64_t fixedBytes(std::int64_t word) const { return 2 * word + 1 + 8 + 4 * std::int64_t{m_run.snps} + 1; }

    std::int64_t linesBefore(std::int64_t i) const override {
        const std::int64_t cases = std::min<std::int64_t>(i - 1, m_run.cases);
        const std::int64_t controls = std::max<std::int64_t>(0, i - 1 - m_run.cases);
        return cases * fixedBytes(kCaseWord) + 2 * DigitsUpTo(cases) + controls * fixedBytes(kControlWord) +
               2 * DigitsUpTo(controls);
    }
    char* line(std::int64_t i, const CodeRow& codes, char* out) const override {   // codes a byte each
        const IndividualName name = NameOf(m_run, i);
        out = fmt::format_to(out, kFamilyFields, name, name.status());
        PedAlleles(codes.codes, out, static_cast<std::size_t>(m_run.snps));
        out += 4 * std::int64_t{m_run.snps};
        *out++ = '\n';
        return out;
    }

    ResultFile m_map;
};

// The PLINK binary fileset: PREFIX.bed (SNP-major, four individuals a byte),
// PREFIX.bim and PREFIX.fam.
class BedFormat : public FormatWriter {
public:
    BedFormat(const std::string& bed, const std::string& bim, const std::string& fam, const RunDescription& run)
        : m_run(run), m_bed(bed), m_bim(bim), m_fam(fam), m_stride((run.individuals() + 3) / 4) {}

    void start() override {
        static const char kMagic[3] = {0x6c, 0x1b, 0x01};
        m_bed.setLength(expectedBytes());
        m_bed.writeAt(0, kMagic, 3);
        // the .bim and the .fam need no codes: written while the tiles are made
        m_sideFiles = std::async(std::launch::async, [this] { writeBimAndFam(); });
    }
    bool takesRows() const override { return true; }   // packed four rows at a time, then turned

    LayoutOrder order() const override { return LayoutOrder::Snps; }
    double bytesPerCode() const override { return 0.25; }
    std::int64_t expectedBytes() const override { return 3 + m_run.snps * m_stride; }
    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    void finish() override {
        if (m_sideFiles.valid()) m_sideFiles.get();
    }

    std::vector<ResultFile*> files() override { return {&m_bed, &m_bim, &m_fam}; }

private:
    // A tile is a run of SNPs over all individuals: its bytes are one stretch of the file.
    class Writer : public TileWriter {
    public:
        explicit Writer(BedFormat& format) : m_format(format) {}
        void begin(const TileSpan& span) override {
            m_span = span;
            m_bytes.resize(static_cast<std::size_t>(span.snps * m_format.m_stride));
        }
        void add(const CodeBlock& block) override {
            // blocks start at individuals 1, 5, 9, ...: a byte holds four of them
            const std::int64_t at = (block.firstRow - 1) / 4;
            std::uint8_t* const first = m_bytes.data() + (block.firstSnp - m_span.firstSnp) * m_format.m_stride + at;
            if (block.bySnp) {
                for (std::int64_t c = 0; c < block.snps; ++c)
                    PackBedColumn(block.column(c), static_cast<std::size_t>(block.rows), first + c * m_format.m_stride);
                return;
            }
            // four rows to a row of bytes, then the bytes turned into columns
            const auto snps = static_cast<std::size_t>(block.snps);
            const std::int64_t quads = (block.rows + 3) / 4;
            m_packed.resize(static_cast<std::size_t>(quads) * snps);
            for (std::int64_t q = 0; q < quads; ++q) {
                const std::uint8_t* rows[4] = {};
                const std::int64_t count = std::min<std::int64_t>(4, block.rows - 4 * q);
                for (std::int64_t r = 0; r < count; ++r) rows[r] = block.row(4 * q + r);
                PackBedRows(rows, static_cast<std::size_t>(count), snps, m_packed.data() + q * snps);
            }
            TransposeBytes(m_packed.data(), static_cast<std::size_t>(quads), snps, snps, first,
                           static_cast<std::size_t>(m_format.m_stride));
        }
        void end() override {
            m_format.m_bed.writeAt(3 + (m_span.firstSnp - 1) * m_format.m_stride,
                                   reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
        }

    private:
        BedFormat& m_format;
        TileSpan m_span;
        HugeVector<std::uint8_t> m_bytes;
        HugeVector<std::uint8_t> m_packed;   // a block's bytes, four individuals to a row
    };

    void writeBimAndFam() {
        Appender bim(m_bim);
        for (std::int32_t j = 1; j <= m_run.snps; ++j) bim.format("1\tsnp{}\t0\t{}\tA\tG\n", j, j);
        bim.flush();
        Appender fam(m_fam);
        for (std::int64_t i = 1; i <= m_run.individuals(); ++i) {
            const IndividualName name = NameOf(m_run, i);
            fam.format(kFamilyFields, name, name.status());
            fam.add("\n");
        }
        fam.flush();
    }

    const RunDescription& m_run;
    ResultFile m_bed, m_bim, m_fam;
    std::int64_t m_stride;   // bytes per SNP
    std::future<void> m_sideFiles;   // waited for before the files close, also when the run fails
};

}  // namespace

const char* FormatName(FormatKind kind) {
    switch (kind) {
        case FormatKind::Text: return "text";
        case FormatKind::Plink: return "plink";
        case FormatKind::Ped: return "ped";
        case FormatKind::Vcf: return "vcf";
        case FormatKind::VcfGz: return "vcf.gz";
        case FormatKind::Gametes: return "gametes";
    }
    return "";
}

namespace {
constexpr FormatKind kEveryFormat[] = {FormatKind::Text, FormatKind::Plink, FormatKind::Ped,
                                       FormatKind::Vcf, FormatKind::VcfGz, FormatKind::Gametes};
}

std::optional<FormatKind> FormatNamed(const std::string& name) {
    for (const FormatKind kind : kEveryFormat)
        if (name == FormatName(kind)) return kind;
    return std::nullopt;
}

std::string FormatNames() {
    std::string names;
    for (const FormatKind kind : kEveryFormat) names += (names.empty() ? "" : ", ") + std::string(FormatName(kind));
    return names;
}

std::string OutputPrefix(const std::string& output) {
    return std::filesystem::path(output).replace_extension().string();
}

namespace {

bool IsVcf(FormatKind kind) { return kind == FormatKind::Vcf || kind == FormatKind::VcfGz; }

std::vector<std::string> PathsOf(FormatKind kind, const std::string& output) {
    const std::string prefix = OutputPrefix(output);
    switch (kind) {
        case FormatKind::Text: return {output};
        case FormatKind::Plink: return {prefix + ".bed", prefix + ".bim", prefix + ".fam"};
        case FormatKind::Ped: return {prefix + ".ped", prefix + ".map"};
        case FormatKind::Vcf: return {prefix + ".vcf"};
        case FormatKind::VcfGz: return {prefix + ".vcf.gz", prefix + ".vcf.gz.tbi"};
        case FormatKind::Gametes: return {prefix + ".gametes.tsv"};
    }
    return {};
}

std::string PhenotypePath(const std::string& output) { return OutputPrefix(output) + ".pheno"; }

std::unique_ptr<FormatWriter> Open(FormatKind kind, const std::string& output, const RunDescription& run) {
    const std::vector<std::string> paths = PathsOf(kind, output);
    switch (kind) {
        case FormatKind::Text: return std::make_unique<TextFormat>(paths[0], run);
        case FormatKind::Plink: return std::make_unique<BedFormat>(paths[0], paths[1], paths[2], run);
        case FormatKind::Ped: return std::make_unique<PedFormat>(paths[0], paths[1], run);
        case FormatKind::Vcf: return OpenVcf(paths[0], "", run);
        case FormatKind::VcfGz: return OpenVcf(paths[0], paths[1], run);
        case FormatKind::Gametes: return std::make_unique<GametesFormat>(paths[0], run);
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> OutputPaths(const std::vector<FormatKind>& formats, const std::string& output) {
    std::vector<std::string> paths;
    for (const FormatKind kind : formats)
        for (std::string& path : PathsOf(kind, output)) paths.push_back(std::move(path));
    if (std::any_of(formats.begin(), formats.end(), IsVcf)) paths.push_back(PhenotypePath(output));
    return paths;
}

std::vector<std::unique_ptr<FormatWriter>> OpenFormats(const std::vector<FormatKind>& formats,
                                                       const std::string& output, const RunDescription& run) {
    std::vector<std::unique_ptr<FormatWriter>> writers;
    for (const FormatKind kind : formats) writers.push_back(Open(kind, output, run));
    if (std::any_of(formats.begin(), formats.end(), IsVcf)) writers.push_back(OpenPhenotypes(PhenotypePath(output), run));
    return writers;
}

}  // namespace tarvex
