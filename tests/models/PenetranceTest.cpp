// Reading and checking penetrance tables: the number syntax, every
// verdict with its line and what stays in m_filePenetrance, and the file itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ModelTestSupport.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// ---------------------------------------------------------------------------
// "%lf" from the start of a line

struct NumberCase {
    const char* line;
    // Empty when the line holds no number at its start; a line with a number and trailing text
    // still has a value.
    std::optional<double> value;
    // GoogleTest finds this by argument-dependent lookup. The quotes make the empty and blank-only
    // lines visible in a failure message.
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }
};

class PenetranceNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PenetranceNumberTest, ReadsAsPercentLf) {
    const NumberCase& c = GetParam();
    const std::optional<double> value = ReadPenetranceNumber(c.line);
    // ASSERT rather than EXPECT: when only one side holds a value the test ends here, so neither
    // optional is dereferenced empty below.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.line;
    if (!value) return;
    // NaN compares unequal to itself, so EXPECT_EQ would fail for a correct "nan". Every other
    // case must match to the last bit.
    if (std::isnan(*c.value)) {
        EXPECT_TRUE(std::isnan(*value)) << c.line;
    } else {
        EXPECT_EQ(*value, *c.value) << c.line;
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The longest valid prefix counts: "1e" is 1 since no exponent follows, and "2.5E-1x" is 0.25.
// Hexadecimal is not read, so "0x1p-1" stops at the x and gives 0, not 0.5. Overflow gives an
// infinity and underflow gives 0, both still numbers at this level; the range is judged later by
// the check. A sign or a full stop without a digit right after it is no number.
INSTANTIATE_TEST_SUITE_P(
    Syntax, PenetranceNumberTest,
    ::testing::Values(NumberCase{"0.5", 0.5}, NumberCase{"1", 1.0}, NumberCase{"0", 0.0},
                      NumberCase{"  \t0.25", 0.25}, NumberCase{"0.25 and some text", 0.25},
                      NumberCase{"0.25;0.5", 0.25}, NumberCase{"+0.75", 0.75}, NumberCase{"-0.5", -0.5},
                      NumberCase{".5", 0.5}, NumberCase{"5.", 5.0}, NumberCase{"1e-1", 0.1},
                      NumberCase{"2.5E-1x", 0.25}, NumberCase{"4e-7", 4e-7}, NumberCase{"1e", 1.0},
                      NumberCase{"0,5", 0.0},   // the full stop is the decimal point
                      NumberCase{"0x1p-1", 0.0}, NumberCase{"1e999", kInf}, NumberCase{"-1e999", -kInf},
                      NumberCase{"1e-999", 0.0}, NumberCase{"inf", kInf}, NumberCase{"nan", std::nan("")},
                      NumberCase{"", std::nullopt}, NumberCase{"   ", std::nullopt},
                      NumberCase{"abc 0.5", std::nullopt}, NumberCase{"+", std::nullopt},
                      NumberCase{"-", std::nullopt}, NumberCase{"+-1", std::nullopt},
                      NumberCase{"--1", std::nullopt}, NumberCase{". 5", std::nullopt}));

// ---------------------------------------------------------------------------
// Checking a text: the verdict, the one line, and what stays

struct CheckCase {
    const char* name;
    std::string text;
    // Index of the k-way choice, counted from 0, which sets the number of lines a table needs: 3
    // to the power kWaySel + 1. So 0 needs 3 lines, 1 needs 9, 3 needs 81 and 4 needs 243.
    int kWaySel;
    PenetranceVerdict verdict;
    std::string line;
    // On a bad line these are the values before it; after a wrong count or an all-zero table they
    // are all the values read.
    std::vector<double> kept;   // elements 1 .. n of m_filePenetrance
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

// Adds no line end of its own, so the caller's line has to bring one.
std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// Repeated(0, 9) lands here and not in the string overload, because int to double is a standard
// conversion and ranks ahead of building a string from a literal 0.
std::vector<double> Repeated(double value, int times) { return std::vector<double>(static_cast<std::size_t>(times), value); }

// The cases fix the order of the tests. A bad line stops the reading at once; only then comes
// all-zero, and the count last, so "0\n0\n" is AllZero although three lines were due. The range
// test uses the value itself: 1.0000001 is refused although it is listed as 1.000000. The zero
// test goes by six decimals: 4e-7 alone counts as zero. LongestLine has 3 + 4093 = 4096 characters
// and passes; LineTooLong has 4097.
const CheckCase kChecks[] = {
    {"Empty", "", 0, PenetranceVerdict::AllZero, "Error! all=0.", {}},
    {"OneWayWithAZero", "0.2\n0.5\n0\n", 0, PenetranceVerdict::Passed, " Model line in txt: 3", {0.2, 0.5, 0}},
    {"BothEndsAllowed", "1\n0\n0.5\n", 0, PenetranceVerdict::Passed, " Model line in txt: 3", {1, 0, 0.5}},
    {"TwoWay", Repeated("0.1\n", 9), 1, PenetranceVerdict::Passed, " Model line in txt: 9", Repeated(0.1, 9)},
    {"FourWay", Repeated("0.1\n", 81), 3, PenetranceVerdict::Passed, " Model line in txt: 81", Repeated(0.1, 81)},
    {"SelectExpects243", Repeated("0.1\n", 243), 4, PenetranceVerdict::Passed, " Model line in txt: 243", Repeated(0.1, 243)},
    {"SelectRefuses81", Repeated("0.1\n", 81), 4, PenetranceVerdict::WrongCount, "Error! Model line in txt error.", Repeated(0.1, 81)},
    {"NineZeros", Repeated("0\n", 9), 1, PenetranceVerdict::AllZero, "Error! all=0.", Repeated(0, 9)},
    {"ZeroAtSixDecimals", "4e-7\n", 0, PenetranceVerdict::AllZero, "Error! all=0.", {4e-7}},
    {"AllZeroBeforeCount", "0\n0\n", 0, PenetranceVerdict::AllZero, "Error! all=0.", {0, 0}},
    {"WrongCountKeepsValues", Repeated("0.3\n", 9), 0, PenetranceVerdict::WrongCount, "Error! Model line in txt error.", Repeated(0.3, 9)},
    {"JustAboveOne", "0.5\n1.0000001\n0.2\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 2, error: 1.000000", {0.5}},
    {"NegativeFirst", "-0.1\n0.5\n0.5\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 1, error: -0.100000", {}},
    {"NaN", "0.5\nnan\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 2, error: nan", {0.5}},
    {"Infinity", "0.5\n0.5\n1e999\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 3, error: inf", {0.5, 0.5}},
    {"TextAfterTheNumber", "0.25 is the first\n0.5\t#\n1\n", 0, PenetranceVerdict::Passed, " Model line in txt: 3", {0.25, 0.5, 1}},
    {"CrLf", "0.1\r\n0.2\r\n0.3\r\n", 0, PenetranceVerdict::Passed, " Model line in txt: 3", {0.1, 0.2, 0.3}},
    {"LastLineWithoutBreak", "0.1\n0.2\n0.3", 0, PenetranceVerdict::Passed, " Model line in txt: 3", {0.1, 0.2, 0.3}},
    // a line ends with LF or CR LF: a line end after the last one ends a fourth, blank line
    {"BlankLastLine", "0.1\n0.2\n0.3\n\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 4, no number", {0.1, 0.2, 0.3}},
    {"BlankLastLineCrLf", "0.1\r\n0.2\r\n0.3\r\n\r\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 4, no number", {0.1, 0.2, 0.3}},
    {"OnlyALineEnd", "\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 1, no number", {}},
    {"LongestLine", "0.5" + std::string(4093, ' ') + "\n1\n0\n", 0, PenetranceVerdict::Passed, " Model line in txt: 3", {0.5, 1, 0}},
    {"LineTooLong", "0.5\n1" + std::string(4096, ' ') + "\n0\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 2, longer than 4096 characters", {0.5}},
    {"BlankLineInside", "0.1\n\n0.3\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 2, no number", {0.1}},
    {"TwoLineEndsAtTheEnd", "0.1\n0.2\n\n\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 3, no number", {0.1, 0.2}},
    {"BlankFirstLine", "\n0.1\n0.2\n0.3\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 1, no number", {}},
    {"WhiteOnlyLine", "0.1\n  \t\n0.3", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 2, no number", {0.1}},
    {"WordLine", "0.1\n0.2\nzero\n", 0, PenetranceVerdict::OutOfRange, "parameter error,line: 3, no number", {0.1, 0.2}},
};

class PenetranceCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PenetranceCheckTest, ListsOneLineAndKeepsTheValuesRead) {
    const CheckCase& c = GetParam();
    SimulationState s = DialogStartState();
    s.m_kWaySel = c.kWaySel;
    // Index 300 lies beyond the 244 elements of the largest case, 243 values and the dummy, so
    // leftovers would show in the size as well as in the values.
    s.m_filePenetrance.setGrow(300, 0.7);   // an earlier check's values are dropped first
    LineList out;
    EXPECT_EQ(CheckPenetranceText(s, out, c.text), c.verdict);
    EXPECT_EQ(out.lines, std::vector<std::string>{c.line});
    std::vector<double> expected;
    // Element 0 is a dummy that exists only once a value has been kept. Values 0.2, 0.5, 0 are
    // expected as 0, 0.2, 0.5, 0, while a text refused on its first line leaves the registry
    // empty, without even the dummy.
    if (!c.kept.empty()) {
        expected.push_back(0);
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    }
    EXPECT_EQ(Values(s.m_filePenetrance), expected);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores. They also serve as file names in SharesEveryVerdictWithTheText.
INSTANTIATE_TEST_SUITE_P(EveryVerdict, PenetranceCheckTest, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PenetranceCheckTest, ChangesNothingButTheFileValues) {
    SimulationState s = DialogStartState();
    // An accepted model fills the MD registries and the penetrance table first, so that a check
    // which wrote to them would be noticed.
    AddMdAt(s, {4}, {0.3});
    Snapshot before = SnapshotOf(s);
    LineList out;
    s.m_kWaySel = 1;
    ASSERT_EQ(CheckPenetranceText(s, out, Repeated("0.5\n", 9)), PenetranceVerdict::Passed);
    // Only this field is brought up to date in the old snapshot; a difference in any other field
    // still fails the comparison.
    before.filePenetrance = s.m_filePenetrance;
    EXPECT_TRUE(SnapshotOf(s) == before);
}

// ---------------------------------------------------------------------------
// The file

class PenetranceFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the state, the directory and the listed
    // lines start fresh.
    SimulationState state = DialogStartState();
    TempDir dir;
    LineList out;

    PenetranceVerdict CheckFile(const std::string& path) {
        // The check takes its path from the state, as it has no path parameter.
        state.m_penetranceFile = path;
        return CheckPenetranceFile(state, out);
    }
};

TEST_F(PenetranceFileTest, ReadsLikeTheText) {
    const std::string path = dir.file("table.txt");
    WriteFile(path, "0.2\r\n0.25 x\r\n0");   // CR LF, text after a value, no final break
    state.m_kWaySel = 0;
    EXPECT_EQ(CheckFile(path), PenetranceVerdict::Passed);
    EXPECT_EQ(out.lines, std::vector<std::string>{" Model line in txt: 3"});
    EXPECT_EQ(Values(state.m_filePenetrance), (std::vector<double>{0, 0.2, 0.25, 0}));
}

TEST_F(PenetranceFileTest, SharesEveryVerdictWithTheText) {
    for (const CheckCase& c : kChecks) {
        const std::string path = dir.file(std::string(c.name) + ".txt");
        WriteFile(path, c.text);
        // New states for each case keep one table's values from hiding a fault in the next. The
        // registries are compared whole, dummy element included.
        SimulationState fromFile = DialogStartState();
        SimulationState fromText = DialogStartState();
        fromFile.m_kWaySel = fromText.m_kWaySel = c.kWaySel;
        fromFile.m_penetranceFile = path;
        LineList fileLines, textLines;
        EXPECT_EQ(CheckPenetranceFile(fromFile, fileLines), CheckPenetranceText(fromText, textLines, c.text)) << c.name;
        EXPECT_EQ(fileLines.lines, textLines.lines) << c.name;
        EXPECT_EQ(fromFile.m_filePenetrance, fromText.m_filePenetrance) << c.name;
    }
}

TEST_F(PenetranceFileTest, AFileWithoutLineBreaksIsNotHeldInMemory) {
    // /dev/zero never ends a line: the first line is refused once it is too long to hold a number
    state.m_kWaySel = 0;
    // A reader that waited for the end of the line would not come back, so the test finishing at
    // all is part of the proof.
    EXPECT_EQ(CheckFile("/dev/zero"), PenetranceVerdict::OutOfRange);
    EXPECT_EQ(out.lines, std::vector<std::string>{"parameter error,line: 1, longer than 4096 characters"});
    // The first line was refused, so not even the dummy element was made.
    EXPECT_EQ(state.m_filePenetrance.size(), 0);
}

TEST_F(PenetranceFileTest, AReadOnlyFileIsReadAndLeftAsItWas) {
    const std::string path = dir.file("readonly.txt");
    WriteFile(path, "0.1\n0.2\n0.3\n");
    // With mode 0444 an open that also asks for write access fails for an ordinary user.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    state.m_kWaySel = 0;
    EXPECT_EQ(CheckFile(path), PenetranceVerdict::Passed);
    // Three values and the dummy element 0.
    EXPECT_EQ(state.m_filePenetrance.size(), 4);
    EXPECT_EQ(ReadFile(path), "0.1\n0.2\n0.3\n");
}

// Each unreadable case: one line naming the path and the reason, and an empty m_filePenetrance.
TEST_F(PenetranceFileTest, AMissingFile) {
    // Earlier values are put in so that size 0 below shows they were cleared; an untouched
    // registry would otherwise pass too.
    state.m_filePenetrance.setGrow(3, 0.5);
    const std::string path = dir.file("missing.txt");
    EXPECT_EQ(CheckFile(path), PenetranceVerdict::Unreadable);
    EXPECT_EQ(out.lines, std::vector<std::string>{"Cannot read the penetrance file " + path + ": No such file or directory."});
    EXPECT_EQ(state.m_filePenetrance.size(), 0);
}

TEST_F(PenetranceFileTest, NoFileChosenYet) {
    state.m_filePenetrance.setGrow(3, 0.5);
    // An empty path gets a message of its own instead of the system's reason for a file that does
    // not exist.
    EXPECT_EQ(CheckFile(""), PenetranceVerdict::Unreadable);
    EXPECT_EQ(out.lines, std::vector<std::string>{"Cannot read the penetrance file: no file has been chosen."});
    EXPECT_EQ(state.m_filePenetrance.size(), 0);
}

TEST_F(PenetranceFileTest, ADirectory) {
    state.m_filePenetrance.setGrow(3, 0.5);
    // On Linux a directory can be opened for reading and the error may come only with the first
    // read, so a check of the open alone would miss it.
    const std::string path = dir.path().string();
    EXPECT_EQ(CheckFile(path), PenetranceVerdict::Unreadable);
    EXPECT_EQ(out.lines, std::vector<std::string>{"Cannot read the penetrance file " + path + ": Is a directory."});
    EXPECT_EQ(state.m_filePenetrance.size(), 0);
}

TEST_F(PenetranceFileTest, NoPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = dir.file("secret.txt");
    WriteFile(path, "0.1\n0.2\n0.3\n");
    // The mode is taken away after writing, since WriteFile could not open the file otherwise.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(CheckFile(path), PenetranceVerdict::Unreadable);
    EXPECT_EQ(out.lines, std::vector<std::string>{"Cannot read the penetrance file " + path + ": Permission denied."});
    EXPECT_EQ(state.m_filePenetrance.size(), 0);
}

// A user whose locale writes 0,5 still reads 0.5 as one half.
TEST_F(PenetranceFileTest, TheFullStopWhateverTheLocale) {
    const std::string locales = dir.file("locales");
    ASSERT_EQ(std::system(("mkdir -p " + locales).c_str()), 0);
    // The locale is built in the temporary directory, so the test does not depend on which locales
    // the machine has installed.
    const std::string make = "localedef -i de_DE -f UTF-8 " + locales + "/de_DE.utf8 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE";
    // glibc looks for locales in LOCPATH, so it has to be set before setlocale is called.
    setenv("LOCPATH", locales.c_str(), 1);
    const bool set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Under a comma locale strtod stops at the full stop and gives 0. A result of 0.5 therefore
    // means that the locale is not in force and the test would prove nothing.
    const double underLocale = set ? std::strtod("0.5", nullptr) : 0.5;
    // The locale and the environment belong to the whole process. The destructor puts them back on
    // every way out, the skip below and a failed ASSERT included, so later tests are not affected.
    struct Restore {
        ~Restore() {
            std::setlocale(LC_ALL, "C");
            unsetenv("LOCPATH");
        }
    } restore;
    if (!set || underLocale == 0.5) GTEST_SKIP() << "the comma locale did not take effect";

    const std::string path = dir.file("table.txt");
    WriteFile(path, "0.5\n0.25\n1e-1\n");
    state.m_kWaySel = 0;
    EXPECT_EQ(CheckFile(path), PenetranceVerdict::Passed);
    EXPECT_EQ(Values(state.m_filePenetrance), (std::vector<double>{0, 0.5, 0.25, 0.1}));
    EXPECT_EQ(out.lines, std::vector<std::string>{" Model line in txt: 3"});
    // Each check adds to the same list, so the line of the first one is dropped before the second.
    out.lines.clear();
    EXPECT_EQ(CheckPenetranceText(state, out, "1.5\n"), PenetranceVerdict::OutOfRange);
    // The listing is held to the full stop as well: 1.500000, not 1,500000.
    EXPECT_EQ(out.lines, std::vector<std::string>{"parameter error,line: 1, error: 1.500000"});
}

}  // namespace
