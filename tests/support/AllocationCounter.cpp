#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    thread_local bool counting = false;
    thread_local size_t allocations = 0;
}

void AllocationCounter::noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

AllocationCounter::Scope::Scope()
    : startCount (allocations), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::Scope::~Scope()
{
    counting = wasCounting;
}

size_t AllocationCounter::Scope::count() const
{
    return allocations - startCount;
}

//==============================================================================
// Replacements for the global allocation functions of the test binaries.

namespace
{
    void* allocate (std::size_t size)
    {
        AllocationCounter::noteAllocation();

        if (size == 0)
            size = 1;

        if (auto* p = std::malloc (size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t align)
    {
        AllocationCounter::noteAllocation();

        void* p = nullptr;
        if (posix_memalign (&p, (std::size_t) align < sizeof (void*) ? sizeof (void*) : (std::size_t) align, size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();

        return p;
    }
}

void* operator new (std::size_t size)                                  { return allocate (size); }
void* operator new[] (std::size_t size)                                { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a)              { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)            { return allocateAligned (size, a); }

void operator delete (void* p) noexcept                                { std::free (p); }
void operator delete[] (void* p) noexcept                              { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                 { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept              { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept            { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
