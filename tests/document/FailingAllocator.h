// A replacement of the global operator new for this test program that can
// be told to fail: from the n-th allocation on (sticky) or at the n-th only.
// Disarmed it allocates normally.  Memory comes from malloc.
#ifndef KVCACHE_TESTS_DOCUMENT_FAILINGALLOCATOR_H
#define KVCACHE_TESTS_DOCUMENT_FAILINGALLOCATOR_H

namespace kvcalloc {

// Fails the n-th allocation (1-based) from now on; sticky: all later ones too.
void failFrom(long n, bool sticky);
void disarm();
// True when an allocation was refused since the last failFrom.
bool refusedAny();

}  // namespace kvcalloc

#endif  // KVCACHE_TESTS_DOCUMENT_FAILINGALLOCATOR_H
