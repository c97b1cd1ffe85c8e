#pragma once
// The growable, 1-based arrays that hold every list of the simulation state.
// Element 0 exists and holds 0; loops start at 1. Indexes are 64-bit so that
// the genotype matrix of a large data set can be addressed.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "Errors.h"
#include "HugePages.h"

namespace tarvex {

template <class T>
class Registry {
public:
    using Index = std::int64_t;

    Index size() const { return static_cast<Index>(m_items.size()); }

    // Grows the array (new elements 0) when i is past its end, then stores v.
    void setGrow(Index i, T v) {
        if (i < 0) throw InvalidArgumentError();
        if (i >= size()) resize(i + 1);
        m_items[static_cast<std::size_t>(i)] = v;
    }

    T at(Index i) const {
        if (i < 0 || i >= size()) throw InvalidArgumentError();
        return m_items[static_cast<std::size_t>(i)];
    }

    // Grows (new elements 0) or shrinks; 0 empties the array and frees its storage.
    void setSize(Index n) {
        if (n < 0) throw InvalidArgumentError();
        if (n == 0) {
            HugeVector<T>().swap(m_items);
            return;
        }
        resize(n);
    }

    // Unguarded access for loops whose bounds have been checked once.
    T* data() { return m_items.data(); }
    const T* data() const { return m_items.data(); }

    bool operator==(const Registry&) const = default;

private:
    void resize(Index n) {
        try {
            m_items.resize(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryError();
        } catch (const std::length_error&) {
            throw OutOfMemoryError();
        }
    }

    HugeVector<T> m_items;   // the SNPs' MAFs run to megabytes
};

}  // namespace tarvex
