// A settings object that stays current: it reads through one long-lived
// session, and when the store watcher reports that another process
// committed a change to its subdomain, it refreshes the session and reads
// again.  Its own pending changes survive the refresh and still commit; a
// subdomain it changed keeps its snapshot until it commits, so the object
// keeps its drafts in a subdomain of their own.
//
//   ./settings_watcher STORE_ROOT
//
// The store is STORE_ROOT/Orlyn/KVCache (a scratch store).  A second
// session stands in for the other process.
#include <KVCache.hpp>
#include <KVCacheWatch.hpp>
#include <chrono>
#include <iostream>
#include <string>

namespace {

const char* const kSubdomain = "com.example.settings";
const char* const kDrafts = "com.example.settings.drafts";

class Settings {
 public:
  std::string color() const { return m_session.get(kSubdomain, "color").value_or("(unset)"); }
  void setNickname(const std::string& name) { m_session.set(kDrafts, "nickname", name); }
  void save() { m_session.commit(); }

  // After a watch event: drop what the session read, keep what it changed.
  void reload() { m_session.refresh(); }

 private:
  kvcache::Session m_session;
};

// What another process would do: commit a new color.
void commitColorElsewhere(const std::string& color) {
  kvcache::Session other;
  other.set(kSubdomain, "color", color);
  other.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << "usage: settings_watcher STORE_ROOT\n";
    return 0;
  }
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::cerr << "usage: settings_watcher STORE_ROOT (a folder for a scratch store)\n";
    return 2;
  }
  try {
    kvcache::setStoreRoot(argv[1]);
    commitColorElsewhere("blue");

    kvcache::Watcher watcher({kSubdomain});
    Settings settings;
    std::cout << "color: " << settings.color() << "\n";
    settings.setNickname("pending until save");

    commitColorElsewhere("green");
    std::cout << "before the event: " << settings.color() << "\n";  // the snapshot: blue
    bool changed = false;
    while (!changed && watcher.wait(std::chrono::seconds(10)))
      for (const kvcache::Change& change : watcher.readChanges())
        if (change.subdomain == kSubdomain && change.values()) changed = true;
    if (!changed) {
      std::cerr << "no change reported\n";
      return 1;
    }
    settings.reload();
    const std::string refreshed = settings.color();
    std::cout << "after refresh: " << refreshed << "\n";  // green
    settings.save();                                      // the nickname still commits
    kvcache::Session check;
    bool ok = refreshed == "green" &&
              check.get(kDrafts, "nickname") == std::optional<std::string>("pending until save");
    std::cout << (ok ? "ok" : "unexpected values") << "\n";
    return ok ? 0 : 1;
  } catch (const kvcache::Error& error) {
    // what() names the C function, subdomain, key, file and system error.
    std::cerr << error.what() << "\n";
    return 1;
  }
}
