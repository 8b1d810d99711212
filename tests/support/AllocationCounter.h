#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while a Scope lives.
    The test binaries replace the global operator new and delete to feed it;
    malloc from C code is not seen. */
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
