#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> countdown{-1};  // allocations left before refusing; -1 disarmed
std::atomic<bool> sticky{false};
std::atomic<bool> refused{false};

bool refuse() {
  long left = countdown.load();
  if (left < 0) return false;
  if (left > 0) {
    countdown.store(left - 1);
    return false;
  }
  refused.store(true);
  if (!sticky.load()) countdown.store(-1);
  return true;
}

void* allocate(std::size_t size) {
  if (refuse()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace kvcalloc {

void failFrom(long n, bool stick) {
  refused.store(false);
  sticky.store(stick);
  countdown.store(n > 0 ? n - 1 : 0);
}

void disarm() { countdown.store(-1); }
bool refusedAny() { return refused.load(); }

}  // namespace kvcalloc

#include "testutil/ReplacedOperatorNew.inc"

#if defined(__SANITIZE_ADDRESS__)
// TinyXML's parser is not exception-safe: when new throws inside
// TiXmlDocument::Parse, the node being read is dropped.  Only leaks made
// inside the parser are excused; a document or node that the library itself
// fails to release is still reported.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:TiXmlNode::Identify\nleak:TiXmlElement::Parse\nleak:TiXmlElement::ReadValue\n";
}
#endif
