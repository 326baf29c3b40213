// Fault injection for allocations made through operator new (every C++
// allocation of the library and of TinyXML in this test program).  The
// program's operator new and delete are replaced by ones over malloc/free,
// so the sanitizers still see every block.
#ifndef KVCACHE_TESTS_RECORDS_ALLOCATIONFAILURES_H
#define KVCACHE_TESTS_RECORDS_ALLOCATIONFAILURES_H

namespace recordtest {

// The allocation after `skip` more successful ones fails (once): operator
// new throws std::bad_alloc, the nothrow form returns null.
void failOneAllocationAfter(long skip);
// Disarms; returns true when the armed failure happened.
bool stopFailingAllocations();

}  // namespace recordtest

#endif  // KVCACHE_TESTS_RECORDS_ALLOCATIONFAILURES_H
