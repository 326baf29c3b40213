// The digests a write puts into the journal without computing them again --
// the seal's pass over the text, the digests of the text the same store
// wrote last -- against the journal computed from the bytes alone.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "support/Md5.h"

namespace {

using kvctest::readFile;

constexpr size_t kSector = 512;
const char kName[] = "ZGlnZXN0.kvc";

std::string md5Of(const std::string& bytes) {
  MD5_CTX_N context;
  MD5Init_N(&context);
  MD5Process_N(&context, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<uint32_t>(bytes.size()));
  unsigned char digest[16];
  MD5GetDigest_N(&context, digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Bytes that differ from sector to sector, so that a digest taken from the
// wrong sector shows.
std::string filler(size_t length, char seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return bytes;
}

// An old text and the new text a write puts over it.
struct TextPair {
  const char* name;
  std::string oldText;
  std::string newText;
};

std::vector<TextPair> textPairs() {
  const std::string base = filler(3 * kSector + 100, 1);
  std::string sameLength = base;
  sameLength[700] = 'X';  // one sector changed
  std::string stampAndValue = base;
  stampAndValue[10] = 'T';  // the first sector and a later one, as a one-key commit changes
  stampAndValue[1600] = 'V';
  return {
      {"no old text", "", base},
      {"same length, one sector changed", base, sameLength},
      {"same length, two sectors changed", base, stampAndValue},
      {"unchanged", base, base},
      {"longer: every sector after the insertion shifts", base,
       base.substr(0, 600) + "inserted" + base.substr(600)},
      {"shorter, ending inside an old sector", base, base.substr(0, 2 * kSector + 37)},
      {"shorter, ending on a sector boundary", base, base.substr(0, 2 * kSector)},
      {"old text ending on a sector boundary", base.substr(0, 2 * kSector), base},
      {"one byte over one byte", "a", "b"},
      {"shorter than one sector over several", base, "short"},
      {"the old text's last sector grows", base.substr(0, kSector + 10),
       base.substr(0, kSector + 300)},
  };
}

class JournalDigestsTest : public storetest::StoreTest {
 protected:
  std::string path() const { return storePath(kName); }
  std::string journalPath() const { return path() + ".journal"; }

  // The sealed text a write of text through store puts into the file.
  static KVCacheStatus write(KVCacheStore& through, const std::string& text) {
    storetest::HeldFile document;
    document.subDomainID = "abc";
    std::string copy = text;
    return through.createCacheDocWithData(kName, copy, &document.hold);
  }
};

TEST_F(JournalDigestsTest, JournalFromKnownDigestsIsTheJournalOfTheBytes) {
  for (const TextPair& pair : textPairs()) {
    SCOPED_TRACE(pair.name);
    KVCacheStore::TextDigests old;
    KVCacheStore::digestsOf(pair.oldText, old);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(old.whole), 16), md5Of(pair.oldText));
    ASSERT_EQ(old.sectors.size(), 8 * ((pair.oldText.size() + kSector - 1) / kSector));
    const std::string newDigest = md5Of(pair.newText);
    const std::string fromKnown = KVCacheStore::journalOf(
        pair.oldText, old, pair.newText, reinterpret_cast<const unsigned char*>(newDigest.data()));
    EXPECT_EQ(fromKnown, KVCacheStore::journalOf(pair.oldText, pair.newText));
  }
}

TEST_F(JournalDigestsTest, DigestsCarriedOverFromThePreviousTextAreThoseOfTheNextText) {
  for (const TextPair& pair : textPairs()) {
    SCOPED_TRACE(pair.name);
    KVCacheStore::TextDigests before, expected, after;
    KVCacheStore::digestsOf(pair.oldText, before);
    KVCacheStore::digestsOf(pair.newText, expected);
    KVCacheStore::digestsAfter(pair.oldText, before, pair.newText, expected.whole, after);
    EXPECT_EQ(after.sectors, expected.sectors);
    EXPECT_EQ(0, std::memcmp(after.whole, expected.whole, 16));
    // A digest that belongs to the previous text is carried over only where
    // the bytes are the same.
    KVCacheStore::TextDigests wrongBefore = before;
    for (char& byte : wrongBefore.sectors) byte = static_cast<char>(byte ^ 0x5A);
    KVCacheStore::digestsAfter(pair.oldText, wrongBefore, pair.newText, expected.whole, after);
    for (size_t i = 0; 8 * i < after.sectors.size(); ++i) {
      const size_t start = i * kSector;
      const size_t length = std::min(kSector, pair.newText.size() - start);
      const bool same = start + length <= pair.oldText.size() &&
                        (length == kSector || start + length == pair.oldText.size()) &&
                        pair.oldText.compare(start, length, pair.newText, start, length) == 0;
      EXPECT_EQ(after.sectors.compare(8 * i, 8, expected.sectors, 8 * i, 8) == 0, !same)
          << "sector " << i;
    }
  }
}

TEST_F(JournalDigestsTest, TheSealGivesTheMD5OfTheSealedText) {
  const std::string text =
      "<KVCInfo><node id=\"abc\"><key id=\"k\">" + filler(1000, 3) + "</key></node>";
  const std::string cases[] = {
      text + "</KVCInfo>",
      text + "</KVCInfo>\n",
      text + "</KVCInfo><!-- after --></KVCInfo>",
      "<KVCInfo></KVCInfo>",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(c.size() > 20 ? c.size() - 20 : 0));
    std::string sealedText = c;
    unsigned char digest[16];
    ASSERT_EQ(KVC_STATUS_OK, store.embedSignature(sealedText, digest));
    EXPECT_EQ(sealedText, sealed(c));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), 16), md5Of(sealedText));
  }
}

TEST_F(JournalDigestsTest, EveryWriteLeavesTheJournalOfTheBytesItReplaced) {
  // Texts written one after the other by one store, once by another store
  // in between: the journal each write leaves (IDLE) is the one computed
  // from the file's bytes before the write and the new sealed text.
  const std::string prefix = "<KVCInfo><node id=\"abc\"><key id=\"k\">";
  const std::string suffix = "</key></node></KVCInfo>";
  const std::string value = filler(2500, 5);
  struct Step {
    const char* name;
    std::string text;
    bool byOtherStore;
  };
  std::string sameLength = value;
  sameLength[1200] = 'Q';
  const Step steps[] = {
      {"first write", prefix + value + suffix, false},
      {"same length", prefix + sameLength + suffix, false},
      {"longer", prefix + "more" + sameLength + suffix, false},
      {"by another store, as long", prefix + "MORE" + sameLength + suffix, true},
      {"after the other store", prefix + value.substr(0, 900) + suffix, false},
      {"by another store, shorter", prefix + value.substr(0, 800) + suffix, true},
      {"after the other store", prefix + value.substr(0, 1700) + suffix, false},
      {"again, shorter inside a sector", prefix + value.substr(0, 1300) + suffix, false},
      {"again, unchanged", prefix + value.substr(0, 1300) + suffix, false},
  };
  storetest::FixedKeyStore other;
  ASSERT_EQ(0u, other.initialize());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string before = kvctest::fileExists(path()) ? readFile(path()) : std::string();
    ASSERT_EQ(KVC_STATUS_OK, write(step.byOtherStore ? other : store, step.text));
    const std::string after = readFile(path());
    ASSERT_EQ(after, sealed(step.text));
    const std::string expected = KVCacheStore::journalOf(before, after);
    const std::string journal = readFile(journalPath());
    ASSERT_GE(journal.size(), expected.size());
    EXPECT_EQ(journal.substr(0, KVCacheStore::kJournalHeaderSize),
              KVCacheStore::idleHeaderOf(expected));
    EXPECT_EQ(journal.substr(KVCacheStore::kJournalHeaderSize,
                             expected.size() - KVCacheStore::kJournalHeaderSize),
              expected.substr(KVCacheStore::kJournalHeaderSize));
  }
}

}  // namespace
