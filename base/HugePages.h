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

// Memory for `bytes`: from kHugeFrom on, 2 MB aligned and marked for huge
// pages; below, from the heap as usual. One fault and clearing 2 MB cost less
// than the faults of sixteen 4 kB pages, and a run has only a few such buffers
// per thread, so rounding them up costs little memory.
constexpr std::size_t kHugeFrom = 64 << 10;
void* AllocateBuffer(std::size_t bytes);
void FreeBuffer(void* memory, std::size_t bytes);

template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateBuffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) { FreeBuffer(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
};

template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace tarvex
