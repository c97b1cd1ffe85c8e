// Penetrance tables as text: the penetrance file a made table is written to
// (with a note after each value) and GAMETES-style model files.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "PenetranceText.h"

using namespace tarvex;

namespace {

// Cells count from 1, and cell - 1 written in base 3 gives one digit per SNP, 0 for AA, 1 for Aa
// and 2 for aa, with the last SNP changing fastest. Cell 18 of a 4-way table: 17 is 0122 in base
// 3, so AA Bb cc dd.
TEST(PenetranceText, CellNotes) {
    struct Case {
        int cell, k;
        const char* genotypes;
    };
    for (const Case& c : {Case{1, 1, "AA"}, Case{2, 1, "Aa"}, Case{3, 1, "aa"}, Case{2, 2, "AA Bb"},
                          Case{4, 2, "Aa BB"}, Case{9, 2, "aa bb"}, Case{18, 4, "AA Bb cc dd"},
                          Case{81, 4, "aa bb cc dd"}})
        EXPECT_EQ(CellGenotypes(c.cell, c.k), c.genotypes) << c.cell << " of " << c.k;
}

TEST(PenetranceText, MadeFilePassesCheckWithEveryValueExact) {
    // Values whose shortest text is long or has an exponent.
    const std::vector<double> table = {0.1 + 0.2, 1e-7, 1, 0, 2.0 / 3, 0.5, 1 - 1e-16, 0.125, 5e-324};
    const std::string text = PenetranceFileText(table, 2);
    // 0.1 + 0.2 needs 17 digits to read back as the same double. The note after the value does no
    // harm, because the check reads only the number at the start of a line.
    EXPECT_EQ(text.substr(0, text.find('\n')), "0.30000000000000004  AA BB");
    SimulationState state = DialogStartState();
    state.m_kWaySel = 1;
    LineList out;
    ASSERT_EQ(CheckPenetranceText(state, out, text), PenetranceVerdict::Passed) << ::testing::PrintToString(out.lines);
    // The registry holds the dummy at 0, so table[0] is compared with element 1.
    for (std::size_t j = 0; j < table.size(); ++j)
        EXPECT_EQ(state.m_filePenetrance.at(static_cast<std::int64_t>(j) + 1), table[j]) << j + 1;
}

// A 3-way model file as such files are laid out: SNP 3 along a row, SNP 2 down
// the rows, a block per code of SNP 1. Cell c holds c / 100.
std::string ThreeWayModelFile(const char* lineEnd) {
    std::string text = std::string("Attribute names:\tP0\tP1\tP2") + lineEnd +
                       "Minor allele frequencies:\t0.200\t0.300\t0.400" + lineEnd + "Prevalence: 0.14" + lineEnd +
                       "Heritability: 0.05" + lineEnd + "Table:" + lineEnd + lineEnd;
    // A row ends after each third cell and a blank line follows each ninth, except at the end:
    // cells 9 and 18 close a block with a blank line, cell 27 does not. The shortest form is
    // written, so cell 10 reads 0.1 and not 0.10.
    for (int c = 1; c <= 27; ++c) {
        text += fmt::format("{}{}", c / 100.0, c % 3 == 0 ? lineEnd : ", ");
        if (c % 9 == 0 && c < 27) text += lineEnd;
    }
    return text;
}

TEST(ModelFile, ReadsInCellOrder) {
    for (const char* lineEnd : {"\n", "\r\n"}) {
        const ModelFile model = ReadModelFile(ThreeWayModelFile(lineEnd));
        EXPECT_EQ(model.names, (std::vector<std::string>{"P0", "P1", "P2"}));
        EXPECT_EQ(model.mafs, (std::vector<double>{0.2, 0.3, 0.4}));
        EXPECT_EQ(model.prevalence, 0.14);
        EXPECT_EQ(model.heritability, 0.05);
        // ASSERT, because the loop below indexes all 27 cells.
        ASSERT_EQ(model.table.size(), 27u);
        for (int c = 1; c <= 27; ++c) EXPECT_EQ(model.table[static_cast<std::size_t>(c - 1)], c / 100.0) << c;
    }
}

TEST(ModelFile, WrittenInTheSameLayoutAndReadBack) {
    // The names stay empty, yet the text must carry P0, P1 and P2: the writer supplies them by
    // position.
    ModelFile model;
    model.mafs = {0.2, 0.3, 0.4};
    model.prevalence = 0.14;
    model.heritability = 0.05;
    for (int c = 1; c <= 27; ++c) model.table.push_back(c / 100.0);
    EXPECT_EQ(ModelFileText(model), ThreeWayModelFile("\n"));

    // Four SNPs: three groups of three blocks, two blank lines between groups.
    model.mafs = {0.05, 0.1234, 0.5, 0.25};
    // A missing heritability is written as "undefined" and must come back as missing, not as 0.
    model.heritability.reset();
    model.table.clear();
    // Most multiples of 1/81 have no short decimal form, so the exact comparison after reading
    // back fails if the writer rounds.
    for (int c = 1; c <= 81; ++c) model.table.push_back(c / 81.0);
    const std::string text = ModelFileText(model);
    EXPECT_NE(text.find("Minor allele frequencies:\t0.050\t0.1234\t0.500\t0.250\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Heritability: undefined\n"), std::string::npos);
    std::size_t doubleBlanks = 0;
    // Two blank lines are three line ends in a row. The search moves on by one character after a
    // hit, so a longer run would count more than once and break the expected 2.
    for (std::size_t at = 0; (at = text.find("\n\n\n", at)) != std::string::npos; ++at) ++doubleBlanks;
    EXPECT_EQ(doubleBlanks, 2u);
    const ModelFile back = ReadModelFile(text);
    EXPECT_EQ(back.names, (std::vector<std::string>{"P0", "P1", "P2", "P3"}));
    EXPECT_EQ(back.mafs, model.mafs);
    EXPECT_EQ(back.table, model.table);
    EXPECT_FALSE(back.heritability);
}

TEST(ModelFile, RefusesWhatItCannotRead) {
    const std::string head = "Attribute names:\tP0\nMinor allele frequencies:\t0.2\nTable:\n\n";
    struct Case {
        std::string text;
        const char* message;
    };
    // Each text is meant to break one rule. Where names and frequencies differ in number, that is
    // reported and not the table, although its 3 values would not fit 2 attributes either.
    const Case cases[] = {
        {"Attribute names:\tP0\nMinor allele frequencies:\t0.2\n", "no line \"Table:\""},
        {head + "0.1, 0.2\n", "line 5: a table row holds three comma-separated values, not 2"},
        {head + "0.1, 1.5, 0.2\n", "line 5: the penetrance 1.5 is outside [0, 1]"},
        {head + "0.1, x, 0.2\n", "line 5: \"x\" is not a number"},
        {head + "0.1, 0.2, 0.3\n0.1, 0.2, 0.3\n", "a table of 1 attributes holds 3 values, not 6"},
        {"Attribute names:\tP0\tP1\nMinor allele frequencies:\t0.2\nTable:\n0.1, 0.2, 0.3\n",
         "2 attribute names but 1 minor allele frequencies"},
        {"Attribute names:\tP0\nMinor allele frequencies:\t0.7x\nTable:\n", "line 2: \"0.7x\" is not a minor allele frequency"},
        {"Attribute names:\nMinor allele frequencies:\nTable:\n", "a model has 1 to 4 attributes, not 0"},
        {"Table:\n0.1, 0.2, 0.3\n", "line 1: the table comes before"},
    };
    for (const Case& c : cases) {
        try {
            ReadModelFile(c.text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test through GoogleTest.
            ADD_FAILURE() << "read: " << c.text;
        } catch (const ModelFileError& e) {
            // Only a part of the message is compared, so the text around it may change.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
