#include "HugePages.h"

#include <sys/mman.h>

#include <cstdint>

// AddressSanitizer: the rounded-up rest of a buffer is out of bounds, as past a heap block
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace tarvex {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool FromHeap(std::size_t bytes) { return bytes < kHugeFrom; }

std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateBuffer(std::size_t bytes) {
    if (FromHeap(bytes)) return ::operator new(bytes);
    const std::size_t length = Rounded(bytes);
    // one page more, to cut an aligned stretch out of it
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + length + kHugePage; end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);   // a hint: 4 kB pages otherwise
#endif
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(aligned) + bytes, length - bytes);
    return reinterpret_cast<void*>(aligned);
}

void FreeBuffer(void* memory, std::size_t bytes) {
    if (FromHeap(bytes)) return ::operator delete(memory);
    ASAN_UNPOISON_MEMORY_REGION(memory, Rounded(bytes));
    ::munmap(memory, Rounded(bytes));
}

}  // namespace tarvex
