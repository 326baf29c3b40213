// KVCache from C++17 (KVCache.hpp): write values, features and a record,
// commit, read them back in a new session, then delete and commit again.
//
//   find_package(KVCache REQUIRED)
//   target_link_libraries(writer_reader PRIVATE KVCache::KVCache)
//
//   ./writer_reader STORE_ROOT
//
// The store is STORE_ROOT/Orlyn/KVCache, a scratch store: the example never
// writes the machine's own.  Without STORE_ROOT, or with an option in its
// place, it prints its usage and changes nothing.
#include <KVCache.hpp>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const char* subdomain = "com.example.cpp";
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << "usage: " << argv[0] << " STORE_ROOT\n";
    return 0;
  }
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::cerr << "usage: " << argv[0] << " STORE_ROOT (a folder for a scratch store)\n";
    return 2;
  }
  try {
    kvcache::setStoreRoot(first);
    {
      kvcache::Session session;
      session.set(subdomain, "greeting", "hello from C++");
      session.setFeatureStatus(subdomain, "dark-mode", 1);
      session.commit();  // without it the session's changes are dropped
    }
    kvcache::Session session;
    std::optional<std::string> greeting = session.get(subdomain, "greeting");
    std::cout << "read back: " << greeting.value_or("(none)") << "\n";
    std::cout << "feature dark-mode: " << session.featureStatus(subdomain, "dark-mode").value_or(-1)
              << "\n";
    for (const std::string& key : session.keys(subdomain)) std::cout << "key: " << key << "\n";
    if (greeting != "hello from C++") return 1;

    session.eraseSubdomain(subdomain);
    session.eraseFeatures(subdomain);
    session.commit();
    bool gone = !session.get(subdomain, "greeting").has_value();
    std::cout << "deleted: " << (gone ? "yes" : "no") << "\n";
    return gone ? 0 : 1;
  } catch (const kvcache::Error& error) {
    std::cerr << error.what() << "\n";  // "<operation>: status 0x... (<text>)"
    return 1;
  }
}
