#pragma once
// What the formats with a line per individual share: text, GAMETES and PLINK
// .ped. Every line's offset is known before any draw, so each tile's lines go
// straight to their place in the file, from whichever thread made them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FormatFiles.h"
#include "HugePages.h"
#include "ResultFormat.h"

namespace tarvex {

// A row of codes as its block holds them: a byte each, or packed four to a byte.
struct CodeRow {
    const std::uint8_t* codes;
    bool packed;
};

// How a format's lines run: individual i's prefix, the same bytes for each
// code, and the end of its line, each as long for every case (and for every
// control) but for the digits of its number.
struct LineShape {
    NumberedLength casePrefix{}, controlPrefix{};   // none: no prefix
    std::int64_t codeBytes = 0;
    std::string_view caseEnd, controlEnd;
};

// Bytes of the lines of `cases` cases and `controls` controls at `snps` SNPs.
inline std::int64_t LinesBytes(const LineShape& shape, std::int64_t cases, std::int64_t controls, std::int64_t snps) {
    const std::int64_t codes = shape.codeBytes * snps;
    return shape.casePrefix.upTo(cases) + cases * (codes + std::ssize(shape.caseEnd)) +
           shape.controlPrefix.upTo(controls) + controls * (codes + std::ssize(shape.controlEnd));
}

// A format with one line per individual, in the individuals' order, under a header.
class IndividualLines : public FormatWriter {
public:
    // takesPacked: whether codes() takes rows of packed codes too.
    // headerBytes: the length of what writeHeader() writes before the first line.
    IndividualLines(const std::string& path, const RunDescription& run, const LineShape& shape, bool takesPacked,
                    std::int64_t headerBytes = 0)
        : m_run(run), m_file(path), m_shape(shape), m_takesPacked(takesPacked), m_headerBytes(headerBytes) {
        m_rowOf.resize(run.rowOrder.size());
        for (std::size_t r = 0; r < run.rowOrder.size(); ++r) m_rowOf[run.rowOrder[r]] = static_cast<std::uint32_t>(r);
    }

    LayoutNeeds layoutNeeds() const override {
        return {.order = LayoutOrder::Individuals,
                .bytesPerCode = static_cast<double>(m_shape.codeBytes),
                .takesPacked = m_takesPacked,
                .placesRows = true};
    }
    std::int64_t expectedBytes() const override { return offsetOf(m_run.individuals() + 1); }

    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    std::vector<ResultFile*> files() override { return {&m_file}; }

    void start() override {
        m_file.setLength(expectedBytes());
        writeHeader();
    }

protected:
    // Writes the header at the start of the file, headerBytes long.
    virtual void writeHeader() {}
    // Writes the prefix of the individual's line at `out`; returns its end.
    virtual char* prefix(const IndividualName&, char* out) const { return out; }
    // Writes `count` codes of a row at `out`, m_shape.codeBytes each.
    // the codes of SNPs firstSnp .. firstSnp + count - 1
    virtual void codes(const CodeRow& row, char* out, std::int64_t firstSnp, std::int64_t count) const = 0;
    // Writes the end of individual i's line, as long as the shape's; returns its end.
    virtual char* lineEnd(const IndividualName& name, std::int64_t, char* out) const {
        const std::string_view end = name.isCase ? m_shape.caseEnd : m_shape.controlEnd;
        return std::copy(end.begin(), end.end(), out);
    }

    // Lines whose prefixes are as long as each row's own (a family member's
    // names its family and parents): the prefix's length of every row, and so
    // the offset of every line, known before any draw. Every line ends alike.
    template <class Length>
    void takePrefixLengths(Length length) {
        m_prefixBefore.assign(static_cast<std::size_t>(m_run.individuals() + 1), 0);
        for (std::int64_t i = 1; i <= m_run.individuals(); ++i)
            m_prefixBefore[static_cast<std::size_t>(i)] = m_prefixBefore[static_cast<std::size_t>(i - 1)] + length(i);
    }

    const RunDescription& m_run;
    ResultFile m_file;

private:
    std::int64_t offsetOf(std::int64_t i) const {
        if (!m_prefixBefore.empty())
            return m_headerBytes + m_prefixBefore[static_cast<std::size_t>(i - 1)] +
                   (i - 1) * (m_shape.codeBytes * m_run.snps + std::ssize(m_shape.caseEnd));
        // rows of their own order: every line is shaped alike whatever its status, as a case's
        const std::int64_t cases = m_run.anonymous() ? i - 1 : std::min<std::int64_t>(i - 1, m_run.cases);
        return m_headerBytes + LinesBytes(m_shape, cases, i - 1 - cases, m_run.snps);
    }
    // The part of individual i's line that holds SNPs firstSnp .. firstSnp + snps - 1,
    // with the prefix before the first SNP and the end after the last.
    char* line(std::int64_t i, const CodeRow& row, std::int64_t firstSnp, std::int64_t snps, char* out) const {
        const IndividualName name = m_run.nameOf(i);
        if (firstSnp == 1) out = prefix(name, out);
        codes(row, out, firstSnp, snps);
        out += m_shape.codeBytes * snps;
        if (firstSnp + snps <= m_run.snps) return out;
        return lineEnd(name, i, out);
    }
    // Where that part starts in the file.
    std::int64_t offsetOf(std::int64_t i, std::int64_t firstSnp) const {
        if (firstSnp == 1) return offsetOf(i);
        if (!m_prefixBefore.empty())
            return offsetOf(i + 1) - std::ssize(m_shape.caseEnd) - m_shape.codeBytes * (m_run.snps - firstSnp + 1);
        const IndividualName name = m_run.nameOf(i);
        const NumberedLength& prefix = name.isCase ? m_shape.casePrefix : m_shape.controlPrefix;
        return offsetOf(i) + prefix.of(name.number) + m_shape.codeBytes * (firstSnp - 1);
    }

    class Writer : public TileWriter {
    public:
        explicit Writer(IndividualLines& format) : m_format(format) {}
        void add(const CodeBlock& block) override {
            write(block.firstRow, block.rows, block.firstSnp, block.snps, block.engineRows,
                  [&](std::int64_t r) { return CodeRow{block.row(r), false}; });
        }
        void addPacked(const PackedRows& rows) override {
            write(rows.firstRow, rows.rows, rows.firstSnp, rows.snps, rows.engineRows,
                  [&](std::int64_t r) { return CodeRow{rows.row(r), true}; });
        }
        // A tile of whole lines is written when its turn comes, one tile at a
        // time in file order: workers writing one file at once queue on its
        // lock in the kernel, spinning (15 threads of the 2000 + 2000 x 60000
        // text file: 2.5 CPU-seconds of system time, against 0.2 for one).
        void end() override { flush(); }

    private:
        void flush() {
            if (m_pending == 0) return;
            m_format.m_file.writeAt(m_pendingAt, m_text.data(), m_pending);
            m_pending = 0;
        }

        template <class RowOf>
        void write(std::int64_t firstRow, std::int64_t rows, std::int64_t firstSnp, std::int64_t snps,
                   bool engineRows, RowOf rowOf) {
            if (!engineRows && firstSnp == 1 && snps == m_format.m_run.snps) {   // whole lines: one stretch of the file
                flush();
                const std::int64_t first = m_format.offsetOf(firstRow);
                const auto bytes = static_cast<std::size_t>(m_format.offsetOf(firstRow + rows) - first);
                if (m_text.size() < bytes) m_text.resize(bytes);
                char* out = m_text.data();
                for (std::int64_t r = 0; r < rows; ++r) out = m_format.line(firstRow + r, rowOf(r), 1, snps, out);
                m_pendingAt = first;
                m_pending = bytes;
                return;
            }
            flush();
            // a stripe of SNPs, when one line is more than a tile, or rows of their
            // own order made in the engine's: each row's piece of its line
            const auto most = static_cast<std::size_t>(kLongestEnds + m_format.m_shape.codeBytes * snps);
            if (m_text.size() < most) m_text.resize(most);
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::int64_t i =
                    engineRows ? m_format.m_rowOf[static_cast<std::size_t>(firstRow - 1 + r)] + 1 : firstRow + r;
                const char* end = m_format.line(i, rowOf(r), firstSnp, snps, m_text.data());
                m_format.m_file.writeAt(m_format.offsetOf(i, firstSnp), m_text.data(),
                                        static_cast<std::size_t>(end - m_text.data()));
            }
        }
        // room for a line's prefix and its end
        static constexpr std::int64_t kLongestEnds = 1024;

        IndividualLines& m_format;
        HugeVector<char> m_text;
        std::int64_t m_pendingAt = 0;   // the lines made and not yet written: where they go, and their bytes
        std::size_t m_pending = 0;
    };

protected:
    LineShape m_shape;

private:
    bool m_takesPacked;
    std::vector<std::int64_t> m_prefixBefore;   // takePrefixLengths: the prefixes' bytes before row i at [i - 1]
    std::int64_t m_headerBytes;
    std::vector<std::uint32_t> m_rowOf;   // the row (0-based) of each individual, where the rows have their own order
};

}  // namespace tarvex
