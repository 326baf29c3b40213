// A replacement of the global operator new for the session test program
// that counts the allocations made through it (every form of new; memory
// comes from malloc, so the sanitizers still see every block).  Tests judge
// by the count which read path answered: building a document's tree
// allocates several objects per key, the stored-text scan far fewer.
#ifndef KVCACHE_TESTS_SESSION_COUNTINGALLOCATOR_H
#define KVCACHE_TESTS_SESSION_COUNTINGALLOCATOR_H

namespace kvcalloc {

// The allocations made through operator new by this process so far.
long allocationCount();

}  // namespace kvcalloc

#endif  // KVCACHE_TESTS_SESSION_COUNTINGALLOCATOR_H
