#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while a Scope lives.

    Every way onto the heap is seen: operator new in all its forms, and malloc, calloc,
    realloc, posix_memalign, aligned_alloc and memalign, which JUCE's HeapBlock,
    AudioBuffer and MemoryBlock use. In a plain build the test binaries replace those
    functions; under AddressSanitizer or ThreadSanitizer, whose allocator owns them, the
    count comes from the sanitizer's allocation hook instead. */
class AllocationCounter
{
public:
    class Scope
    {
    public:
        Scope();
        ~Scope();

        /** Allocations made on this thread since the scope began. */
        size_t count() const;

    private:
        size_t startCount;
        bool wasCounting;
    };

    static void noteAllocation() noexcept;
};
