#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ResultFile.h"
#include "TempDir.h"

using namespace tarvex;
using tarvex::testing::TempDir;

namespace {

constexpr std::size_t kPart = 10000;
constexpr std::size_t kParts = 40;   // far more than there are buffers

char LetterOf(std::size_t part) { return static_cast<char>('a' + part % 26); }

std::string Expected() {
    std::string all;
    for (std::size_t p = 0; p < kParts; ++p) all.append(kPart, LetterOf(p));
    return all;
}

// Hands the parts over in this order, each filled into the buffer the last hand gave back.
void HandOver(ResultFile& file, const std::vector<std::size_t>& order) {
    std::vector<char> buffer;
    for (const std::size_t p : order) {
        if (buffer.size() < kPart) buffer.resize(kPart);
        std::fill_n(buffer.begin(), kPart, LetterOf(p));
        buffer = file.writeBehind(static_cast<std::int64_t>(p * kPart), std::move(buffer), kPart);
    }
    file.flush();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Parts reach their places whatever order they come in, and a buffer given back
// is never one still waiting to be written.
TEST(WriteBehind, EveryPartReachesItsPlace) {
    std::vector<std::size_t> inOrder(kParts);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    const std::vector<std::size_t> backwards(inOrder.rbegin(), inOrder.rend());
    std::vector<std::size_t> shuffled = inOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const auto& order : {inOrder, backwards, shuffled}) {
        TempDir dir;
        ResultFile file(dir.file("out.txt"));
        file.setLength(static_cast<std::int64_t>(kParts * kPart));
        HandOver(file, order);
        file.commit();
        EXPECT_EQ(ReadAll(dir.file("out.txt")), Expected());
    }
}

// A write that fails reaches the maker and leaves no file: here the file may not grow past 64 kB.
TEST(WriteBehind, AFailedWriteReachesTheMaker) {
    TempDir dir;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    {
        ResultFile file(dir.file("out.txt"));
        try {
            std::vector<std::size_t> order(kParts);
            std::iota(order.begin(), order.end(), 0);
            HandOver(file, order);
            file.commit();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signal);
    EXPECT_NE(message.find("Cannot write the result file"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(dir.file("out.txt")), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
