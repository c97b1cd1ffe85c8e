#pragma once
// The one file a harness writes its inputs to: made once and never destroyed,
// removed when the fuzzer ends.
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzFile() {
    static const std::string& path = *[] {
        char name[] = "/tmp/tarvex-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(FuzzFile().c_str()); });
        return new std::string(name);
    }();
    return path;
}

// A folder of the harness's own, for inputs whose names say what they are
// (a .vcf, a fileset's three files): made once, removed when the fuzzer ends.
inline const std::string& FuzzFolder() {
    static const std::string& path = *[] {
        char name[] = "/tmp/tarvex-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzFolder(), ignored);
        });
        return new std::string(name);
    }();
    return path;
}

// Writes `size` bytes at `data` to `path`.
inline void WriteFuzzFile(const std::string& path, const unsigned char* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
}
