// Any bytes as a penetrance file, checked for every K-way selection, from
// memory and from a file: the two readings must agree, line for line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ModelEntry.h"
#include "SimulationState.h"

namespace {

const std::string& FilePath() {
    // made once and never destroyed: the file is removed when the fuzzer ends
    static const std::string& path = *[] {
        char name[] = "/tmp/tarvex-penetrance-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(FilePath().c_str()); });
        return new std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int kWaySel = data[0] % 5;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    tarvex::SimulationState fromText = tarvex::DialogStartState();
    fromText.m_kWaySel = kWaySel;
    tarvex::LineList textLines;
    const auto textVerdict = tarvex::CheckPenetranceText(fromText, textLines, text);

    std::FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    tarvex::SimulationState fromFile = tarvex::DialogStartState();
    fromFile.m_kWaySel = kWaySel;
    fromFile.m_penetranceFile = FilePath();
    tarvex::LineList fileLines;
    const auto fileVerdict = tarvex::CheckPenetranceFile(fromFile, fileLines);

    if (textVerdict != fileVerdict || textLines.lines != fileLines.lines ||
        !(fromText.m_filePenetrance == fromFile.m_filePenetrance))
        std::abort();
    if (textLines.lines.size() != 1) std::abort();   // every check lists exactly one line
    return 0;
}
