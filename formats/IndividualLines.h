#pragma once
// What the formats with a line per individual share: text, GAMETES and PLINK
// .ped. Every line's offset is known before any draw, so each tile's lines go
// straight to their place in the file, from whichever thread made them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HugePages.h"
#include "ResultFormat.h"

namespace tarvex {

// A row of codes as its block holds them: a byte each, or packed four to a byte.
struct CodeRow {
    const std::uint8_t* codes;
    bool packed;
};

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

}  // namespace tarvex
