/*
 * Counts heap allocations per thread: every path onto the heap ends in noteAllocation, which bumps
 * a thread-local tally only while a Scope on that thread has counting switched on. In a plain
 * build the C allocation functions are replaced and pass on to glibc's internal ones; under either
 * sanitizer, a malloc hook and wrappers for the aligned functions feed the same tally. The
 * replaced operator new forms allocate through malloc and posix_memalign, and every delete form
 * releases through free. A Scope reads the tally when it begins, and count returns how far it has
 * grown since.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // Set to 1 when either sanitizer is compiled in; it chooses which of the two counting paths below
 // is built.
 #define TAMO_SANITIZER_ALLOCATOR 1

 // From the sanitizer runtime's allocator interface (its header is not installed with gcc here).
 extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*onAllocation) (const volatile void*, size_t),
                                                           void (*onFree) (const volatile void*));
#else
 #define TAMO_SANITIZER_ALLOCATOR 0
#endif

namespace
{
    // Both are thread_local, so allocations on other threads never reach a scope's tally and no
    // locking is needed.
    thread_local bool counting = false;
    thread_local size_t allocations = 0;
}

void AllocationCounter::noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

// The previous flag is saved so scopes can nest: an inner scope's destructor leaves counting on
// for the outer one, and both read one running tally. Example: the outer scope starts at 10 and
// the inner at 12; after three more allocations the inner counts 3 and the outer 5.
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
#if TAMO_SANITIZER_ALLOCATOR

// The sanitizer's allocator serves malloc and operator new alike and calls this hook for
// every allocation it makes.
namespace
{
    void onSanitizerAllocation (const volatile void*, size_t) { AllocationCounter::noteAllocation(); }
    // Frees are deliberately not counted; the tally only ever grows.
    void onSanitizerFree (const volatile void*) {}

    // Runs during static initialisation of this file, so the hook is in place before main; its
    // return value is unused.
    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerAllocation, onSanitizerFree);
}

// ThreadSanitizer's hook misses the aligned allocations: these are counted on their way to
// the sanitizer's own functions (under AddressSanitizer they may count twice; only
// none-or-some matters).
extern "C"
{
    void* __interceptor_memalign (size_t, size_t);
    void* __interceptor_aligned_alloc (size_t, size_t);
    int __interceptor_posix_memalign (void**, size_t, size_t);

    // Each wrapper counts first, then forwards to the sanitizer's interceptor, which does the real
    // allocation.
    void* memalign (size_t alignment, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __interceptor_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __interceptor_aligned_alloc (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __interceptor_posix_memalign (result, alignment, size);
    }
}

#else

// Replacements for the C allocation functions, passing on to glibc's own. Memory they
// return is released by glibc's free as usual.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    // Each replacement counts before forwarding, so a call that then fails still counts as one.
    void* malloc (size_t size)
    {
        AllocationCounter::noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        AllocationCounter::noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        // Keeps posix_memalign's contract and counts nothing for a rejected alignment. Example:
        // alignment 24 gives 24 & 23 = 16, which is nonzero, so the call returns EINVAL.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        AllocationCounter::noteAllocation();
        auto* p = __libc_memalign (alignment, size);

        // On failure *result is left untouched and ENOMEM is returned.
        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}

#endif

//==============================================================================
// Replacements for the global allocation functions of the test binaries. They allocate
// through malloc, which does the counting.

namespace
{
    void* allocate (std::size_t size)
    {
        // A zero-size new must still return a distinct non-null pointer, so it asks malloc for one
        // byte.
        if (size == 0)
            size = 1;

        if (auto* p = std::malloc (size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t align)
    {
        void* p = nullptr;
        // The alignment is raised to at least a pointer's size, because posix_memalign above
        // rejects anything smaller. Example: align 4 becomes 8 on a 64-bit build.
        if (posix_memalign (&p, (std::size_t) align < sizeof (void*) ? sizeof (void*) : (std::size_t) align, size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();

        return p;
    }
}

void* operator new (std::size_t size)                                  { return allocate (size); }
void* operator new[] (std::size_t size)                                { return allocate (size); }
// The nothrow forms catch the bad_alloc thrown by allocate and return null instead.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a)              { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)            { return allocateAligned (size, a); }

// Every delete form calls free, which matches both new paths, since their memory comes from malloc
// or posix_memalign.
void operator delete (void* p) noexcept                                { std::free (p); }
void operator delete[] (void* p) noexcept                              { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                 { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept              { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept            { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
