#pragma once
// The buffers of a run's inner loops, in pages of 2 MB where the system gives
// them (transparent huge pages, asked for region by region). A buffer is
// touched fresh once, and each first touch of a 4 kB page is a page fault: on
// a virtual machine about 10 us, so that a megabyte cost some 3 ms, as much as
// making half a million codes. A 2 MB page is one fault.
#include <cstddef>
#include <new>
#include <vector>

namespace tarvex {

// Memory for `bytes` (at least kHugeFrom), 2 MB aligned, marked for huge pages.
void* AllocateHuge(std::size_t bytes);
void FreeHuge(void* memory, std::size_t bytes);

// Smaller buffers come from the heap as usual. From this size on, one fault and
// clearing 2 MB cost less than the faults of its 4 kB pages; a run has only a
// few such buffers per thread, so rounding them up costs little memory.
constexpr std::size_t kHugeFrom = 64 << 10;

template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(AllocateHuge(bytes));
    }
    void deallocate(T* p, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom) return ::operator delete(p);
        FreeHuge(p, bytes);
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
};

template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace tarvex
