// The application key and the text cipher: the sentences of every fault in
// the order the checks run, interoperability with another RFC 8439
// implementation, where the key lives and how it moves out of the database.
#include "vault/app_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/paths.hpp"
#include "appdb/app_database.hpp"
#include "support/test_support.hpp"
#include "vault/base64.hpp"
#include "vault/key_item.hpp"

namespace fw::vault {
namespace {

namespace fs = std::filesystem;

// The tests never reach the user's own keyring: without a session bus the
// key goes to a key file in the isolated data folder.
const bool kNoSessionBus = (::unsetenv("DBUS_SESSION_BUS_ADDRESS"), true);

// 32 bytes make 43 Base64 symbols and one "=", 44 characters in all, so the tests below get a key
// without padding from substr(0, 43).
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

// A file that cannot be opened reads as an empty string, not as an error. all_bytes() leans on
// this when there is no "-wal" file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A last symbol whose unused bits are not zero is refused, so two texts cannot decode to the same
// bytes. "YQ==" passes because Q is 16 (010000) and its low four bits are spare zeros; in "YR==" R
// is 17 (010001), and the fault gives its character code, 82, and its offset, 1. In "YWJ=" two
// bits are spare and J is 9 (001001), so it fails in the same way.
TEST(Base64, DecodesStrictlyAndNamesTheFault) {
  struct Case {
    const char* text;
    const char* decoded;  // null: fails
    const char* fault;
  } cases[] = {
      {"", "", nullptr},
      {"YQ==", "a", nullptr},
      {"YWI=", "ab", nullptr},
      {"YWJj", "abc", nullptr},
      {"YQ", nullptr, "Invalid input length"},
      {"YR==", nullptr, "Invalid last symbol 82, offset 1."},
      {"YWJ=", nullptr, "Invalid last symbol 74, offset 2."},
      {"Y-I=", nullptr, "Invalid symbol 45, offset 1."},
      {"YW I=", nullptr, "Invalid symbol 32, offset 2."},
      {"YQ=a", nullptr, "Invalid padding"},
      {"Y===", nullptr, "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    if (c.decoded) {
      ASSERT_TRUE(got) << c.text << ": " << got.message();
      EXPECT_EQ(*got, c.decoded);
      // Encoding must give back the very text that was decoded, padding included, which holds only
      // if there is one accepted spelling for the bytes.
      EXPECT_EQ(base64_encode(*got), c.text);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.message(), c.fault) << c.text;
    }
  }
  // The bits 11111011 11111111 split into 62, 63 and, filled up with two zeros, 60: "-", "_" and
  // "8". The first two are where this alphabet differs from the plain one, and no "=" follows.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

TEST(Cipher, RoundTripsWithAFreshNonceEachTime) {
  for (std::string text : {std::string(""), std::string("h\xc3\xa9llo \xe2\x9c\x93"), std::string(100000, 'x')}) {
    EncryptResult a = encrypt_with_key(text, kKey);
    EncryptResult b = encrypt_with_key(text, kKey);
    ASSERT_TRUE(a.success && b.success);
    // The same text and key are sealed twice, so a nonce that was fixed or derived from the text
    // would show here. ChaCha20-Poly1305 must not use a nonce twice under one key.
    EXPECT_NE(a.data->nonce, b.data->nonce);
    EXPECT_NE(a.data->ciphertext, b.data->ciphertext);
    EXPECT_EQ(base64_decode(a.data->nonce)->size(), 12u);
    // The ciphertext is as long as the text plus the 16-byte tag, which travels in the same field.
    EXPECT_EQ(base64_decode(a.data->ciphertext)->size(), text.size() + 16);
    for (const auto* r : {&a, &b}) {
      DecryptResult d = decrypt_with_key(*r->data, kKey);
      // The message after the assertion is evaluated only when it fails, so the empty error of a
      // success is not dereferenced.
      ASSERT_TRUE(d.success) << *d.error;
      EXPECT_EQ(d.plaintext, text);
      EXPECT_EQ(d.error, std::nullopt);
    }
  }
  // An empty text still seals to its 16-byte tag, and 16 bytes take six groups of four symbols, 24
  // characters.
  EXPECT_EQ(encrypt_with_key("", kKey).data->ciphertext.size(), 24u);
}

// Sealed by another conforming implementation (key 0..31, nonce 100..111,
// no associated data).
TEST(Cipher, OpensMessagesOfAnotherImplementation) {
  // The fields are given in the order ciphertext, nonce.
  EncryptedData text{"cnTVpPfSHzGQ/nwRhuyq/ADmcKgMShBgEEeZthq2sTY660Sqew==", "ZGVmZ2hpamtsbW5v"};
  DecryptResult ok = decrypt_with_key(text, kKey);
  ASSERT_TRUE(ok.success) << *ok.error;
  EXPECT_EQ(*ok.plaintext, "Fennowick interop \xe2\x9c\x93");

  // This message passes the tag check and fails only afterwards, when its bytes turn out not to be
  // UTF-8. The caller then gets no plaintext at all, not a repaired one.
  EncryptedData not_utf8{"y++bpPfRViePuC2zerY3tNPve1GvZKIIVSyZ", "ZGVmZ2hpamtsbW5v"};
  DecryptResult bad = decrypt_with_key(not_utf8, kKey);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.plaintext, std::nullopt);
  EXPECT_EQ(*bad.error, "Invalid UTF-8 data: invalid UTF-8 sequence at byte 0");
}

// The other direction, with the Debian Python cryptography package when the
// machine has it.
TEST(Cipher, SealedMessagesOpenInAnotherImplementation) {
  // The probe exits with a non-zero status when Python or the package is absent, and the test is
  // then skipped instead of failed.
  if (std::system("/usr/bin/python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography is not installed";
  EncryptResult sealed = encrypt_with_key("sealed here \xe2\x9c\x93", kKey);
  ASSERT_TRUE(sealed.success);
  const fs::path out = test::fresh_dir("interop") / "opened";
  // The script takes key, nonce, ciphertext and output path in that order. Its decrypt raises an
  // exception on a wrong tag, so Python exits non-zero and the status check below fails before the
  // output is read.
  std::string cmd =
      "/usr/bin/python3 -c \"import base64,sys; "
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305 as C; "
      "d=C(base64.b64decode(sys.argv[1])).decrypt(base64.b64decode(sys.argv[2]),"
      "base64.b64decode(sys.argv[3]),None); open(sys.argv[4],'wb').write(d)\" " +
      kKey + " " + sealed.data->nonce + " " + sealed.data->ciphertext + " " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out), "sealed here \xe2\x9c\x93");
}

// The key is checked first, format before length, then the nonce in the same way, then the
// ciphertext's format, and last the tag. The row with a bad key and a bad nonce has two faults at
// once and must name the key.
TEST(Cipher, ReportsTheFirstFaultInCheckOrder) {
  const EncryptedData good = *encrypt_with_key("secret", kKey).data;
  const std::string key16 = base64_encode(std::string(16, 'k'));
  const std::string other_key = base64_encode(std::string(32, 'o'));
  // The bit is flipped in the decoded bytes, which are then encoded again. The text stays
  // well-formed Base64 of the same length, so only the tag check can notice the change.
  std::string tampered = *base64_decode(good.ciphertext);
  tampered[0] ^= 1;
  struct Case {
    const char* what;
    EncryptedData data;
    std::string key;
    std::string error_start;
  } cases[] = {
      {"key without padding", good, kKey.substr(0, 43), "Invalid key format: "},
      {"key of 16 bytes", good, key16, "Invalid key length: 16 bytes, expected 32"},
      {"bad key and bad nonce", {good.ciphertext, "???"}, "", "Invalid key length: 0 bytes, expected 32"},
      {"nonce not Base64", {good.ciphertext, "AAAA-AAA"}, kKey, "Invalid nonce format: "},
      {"nonce of 8 bytes",
       {good.ciphertext, base64_encode("12345678")},
       kKey,
       "Invalid nonce length: 8 bytes, expected 12"},
      {"ciphertext not Base64", {"%%%%", good.nonce}, kKey, "Invalid ciphertext format: "},
      {"another key", good, other_key, "Decryption failed: "},
      {"one byte changed", {base64_encode(tampered), good.nonce}, kKey, "Decryption failed: "},
      {"shorter than a tag", {base64_encode("short"), good.nonce}, kKey, "Decryption failed: "},
  };
  for (const auto& c : cases) {
    DecryptResult r = decrypt_with_key(c.data, c.key);
    EXPECT_FALSE(r.success) << c.what;
    EXPECT_EQ(r.plaintext, std::nullopt) << c.what;
    ASSERT_TRUE(r.error) << c.what;
    // Only the start is compared, because the format faults carry a further explanation after the
    // colon.
    EXPECT_TRUE(r.error->starts_with(c.error_start)) << c.what << ": " << *r.error;
  }
  // Sealing refuses a key of the wrong length with the same sentence as opening, and leaves the
  // data empty.
  EncryptResult e = encrypt_with_key("x", key16);
  EXPECT_FALSE(e.success);
  EXPECT_EQ(e.data.has_value(), false);
  EXPECT_EQ(*e.error, "Invalid key length: 16 bytes, expected 32");
}

TEST(Cipher, KeysAreNewAndVerifiable) {
  std::string a = new_encryption_key(), b = new_encryption_key();
  EXPECT_EQ(a.size(), 44u);
  EXPECT_TRUE(a.ends_with("="));
  EXPECT_EQ(base64_decode(a)->size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(verify_key_roundtrip(a));
  EXPECT_TRUE(verify_key_roundtrip(kKey));
  // Unusable keys answer false here: an empty one, one of 16 bytes, and one of the right bytes
  // without its padding.
  EXPECT_FALSE(verify_key_roundtrip(""));
  EXPECT_FALSE(verify_key_roundtrip(base64_encode(std::string(16, 'k'))));
  EXPECT_FALSE(verify_key_roundtrip(kKey.substr(0, 43)));
}

// ---- where the key lives ------------------------------------------------------

// A key item held in memory, that can refuse or lose a write.
struct MemoryItem : KeyItem {
  // Empty means that no key has been saved yet, which read() reports as a success, not as a fault.
  std::optional<std::string> held;
  bool refuse = false;
  // The write reports success but keeps nothing, so only reading the item back can reveal the
  // loss.
  bool lose = false;
  // Counts attempts, including those that are refused or lost.
  int writes = 0;
  Result<std::optional<std::string>> read() override { return held; }
  Status write(const std::string& key) override {
    ++writes;
    if (refuse) return fail("the keyring refused the item");
    if (!lose) held = key;
    return {};
  }
};

// A fresh database for each object. `file` must stay declared before `db`, whose initializer uses
// it. The helpers each take the database lock and release it on return, so a test must not hold
// the lock itself while it calls one.
struct Database {
  fs::path file = test::fresh_dir("appkey") / "fennowick.db";
  std::shared_ptr<appdb::AppDatabase> db = *appdb::open_kv_store(file);

  // A failed assertion in here ends this helper only, not the test that called it.
  void put_row(const std::string& key) {
    auto lock = *db->lock();
    auto st = *lock.connection().prepare("INSERT INTO app_key (id, key, created_at) VALUES (1, ?, 5)");
    ASSERT_TRUE(st.bind(1, key));
    ASSERT_TRUE(st.run());
  }
  std::optional<std::string> row() {
    auto lock = *db->lock();
    return *load_app_key(lock.connection());
  }
  // The lock is held through the whole call, so looking up the key, saving it and deleting the row
  // happen under one lock.
  Result<std::string> get(KeyItem& item, std::optional<std::string> legacy) {
    auto lock = *db->lock();
    return get_or_create_app_key(lock.connection(), item, legacy);
  }
  // Every byte SQLite keeps for the database.
  std::string all_bytes() { return read_file(file) + read_file(file.string() + "-wal"); }
};

// Item, row and legacy argument hold three different keys, so the result shows which one was
// taken. The item already has its key and must not be written again.
TEST(AppKey, TheItemsKeyWinsAndAnOldRowIsDeleted) {
  Database d;
  const std::string row_key = new_encryption_key();
  d.put_row(row_key);
  MemoryItem item;
  item.held = kKey;
  EXPECT_EQ(*d.get(item, new_encryption_key()), kKey);
  EXPECT_EQ(d.row(), std::nullopt);
  EXPECT_EQ(item.writes, 0);
}

TEST(AppKey, AKeyInTheDatabaseMovesToTheItemAndLeavesNoCopyInTheFile) {
  Database d;
  const std::string row_key = new_encryption_key();
  d.put_row(row_key);
  {
    // The checkpoint copies the row into the main file and empties the log, so the move has to
    // clear the key from the main file too. The inner block releases the lock before get() takes
    // it.
    auto lock = *d.db->lock();
    ASSERT_TRUE(lock.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // Shows that the search can find the key while it is there; without this, its absence later
  // would prove nothing.
  ASSERT_NE(d.all_bytes().find(row_key), std::string::npos);
  MemoryItem item;
  EXPECT_EQ(*d.get(item, std::nullopt), row_key);
  EXPECT_EQ(item.held, row_key);
  EXPECT_EQ(d.row(), std::nullopt);
  // Deleting a row in SQLite can leave its bytes in free space of the file, which a query would
  // not show, so the raw bytes are searched.
  EXPECT_EQ(d.all_bytes().find(row_key), std::string::npos) << "the deleted key is still readable in the file";
  // The second call finds the key in the item, so the count of writes stays at one.
  EXPECT_EQ(*d.get(item, std::nullopt), row_key);
  EXPECT_EQ(item.writes, 1);
}

// Keys of 31, 32 and 33 bytes all encode to 44 characters, so the length of the text cannot tell
// them apart; the decoded length must. A legacy key that is turned down is no error: a new key is
// made in its place.
TEST(AppKey, LegacyKeysAreAdoptedOnlyWhenTheyAreStrict32ByteKeys) {
  const std::string legacy = new_encryption_key();
  struct Case {
    const char* what;
    std::optional<std::string> legacy;
    bool adopted;
  } cases[] = {
      {"a strict 32-byte key", legacy, true},
      {"31 bytes", base64_encode(std::string(31, 'a')), false},
      {"33 bytes", base64_encode(std::string(33, 'a')), false},
      {"no padding", legacy.substr(0, 43), false},
      {"empty", std::string(), false},
      {"none", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Database d;
    MemoryItem item;
    auto key = d.get(item, c.legacy);
    ASSERT_TRUE(key) << c.what;
    // Compared with the full legacy key, not with the row's own value, so the unpadded row also
    // shows that a missing "=" is not quietly added.
    EXPECT_EQ(*key == legacy, c.adopted) << c.what;
    EXPECT_EQ(base64_decode(*key)->size(), 32u) << c.what;
    EXPECT_EQ(*d.get(item, new_encryption_key()), *key) << c.what << ": a second call gives the same key";
  }
}

// The row may be deleted only once the item is known to hold the key, or a failed save would lose
// the sole copy. Both ways to fail are tried, a write that reports an error and one that reports
// success but keeps nothing, and the row must survive each.
TEST(AppKey, AFailedSaveKeepsTheRowAndSaysSo) {
  Database d;
  const std::string row_key = new_encryption_key();
  d.put_row(row_key);
  MemoryItem refusing;
  refusing.refuse = true;
  auto r = d.get(refusing, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Failed to save the app key: the keyring refused the item");
  EXPECT_EQ(d.row(), row_key);

  MemoryItem losing;
  losing.lose = true;
  auto lost = d.get(losing, std::nullopt);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.message(), "The app key was not saved.");
  EXPECT_EQ(d.row(), row_key);
}

// A keyring that is there or not, and remembers one secret.
struct FakeKeyring : SecretStore {
  // Only usable() looks at this flag. lookup() would still hand out the secret, so a refusal while
  // it is false comes from the key item asking usable() first.
  bool available = true;
  std::optional<std::string> secret;
  bool usable() override { return available; }
  Result<std::optional<std::string>> lookup() override { return secret; }
  Status store(const std::string& s) override {
    secret = s;
    return {};
  }
};

TEST(KeyItem, GoesToTheKeyringWhenOneAnswersAndStaysThere) {
  const fs::path data = test::fresh_dir("data");
  auto keyring = std::make_shared<FakeKeyring>();
  auto item = system_key_item(data, keyring);
  ASSERT_TRUE(item->write(kKey));
  EXPECT_EQ(keyring->secret, kKey);
  EXPECT_FALSE(fs::exists(data / kKeyFile)) << "no key material in the data folder";
  // The reference file stands for the key's place and must not contain the key itself.
  EXPECT_EQ(read_file(data / kKeyringReference).find(kKey), std::string::npos);
  // The first star opens the Result, the second the optional inside it.
  EXPECT_EQ(**item->read(), kKey);

  // Later the keyring is locked: the read fails instead of looking empty,
  // so no second key is made.
  keyring->available = false;
  auto locked = item->read();
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.message().starts_with("the key is in your keyring, which is locked")) << locked.message();
  // The database is empty and no legacy key is offered, the very case in which a key would be
  // created. The failed read has to stop that and be passed on.
  Database d;
  auto r = d.get(*item, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("Failed to read the app key: the key is in your keyring")) << r.message();
}

TEST(KeyItem, FallsBackToAPrivateKeyFileWithoutAKeyring) {
  const fs::path data = test::fresh_dir("data");
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->available = false;
  auto item = system_key_item(data, keyring);
  // With neither keyring nor file, the read succeeds and finds nothing, which is what permits a
  // first key to be made.
  EXPECT_EQ(*item->read(), std::nullopt);
  ASSERT_TRUE(item->write(kKey));
  struct stat st {};
  ASSERT_EQ(::stat((data / kKeyFile).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(**item->read(), kKey);
  // A keyring that appears later does not hide the key file.
  keyring->available = true;
  EXPECT_EQ(**item->read(), kKey);
}

// A key file that is not a key, or not a plain private file of ours, is
// refused with a sentence; no second key is ever written over it.
TEST(KeyItem, RefusesAnythingButAWellFormedPrivateKeyFile) {
  // An existing file that is empty counts as damaged, unlike a missing one, which means no key
  // yet. The content is not trimmed either: a right key with one line feed after it is refused.
  struct Case {
    const char* what;
    std::string content;
    std::string message_start;
  } cases[] = {
      {"a trailing newline", kKey + "\n", "The app key is damaged"},
      {"garbage", "not a key at all", "The app key is damaged"},
      {"an empty file", "", "The app key is damaged"},
      {"a key of 16 bytes", base64_encode(std::string(16, 'k')), "The app key is damaged"},
  };
  for (const auto& c : cases) {
    const fs::path data = test::fresh_dir("data");
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->available = false;
    std::ofstream(data / kKeyFile, std::ios::binary) << c.content;
    auto item = system_key_item(data, keyring);
    Database d;
    // A valid legacy key is offered as well, so the refusal shows that a damaged file blocks
    // adopting a key as much as creating one.
    auto r = d.get(*item, new_encryption_key());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.message().starts_with(c.message_start)) << c.what << ": " << r.message();
    EXPECT_EQ(read_file(data / kKeyFile), c.content) << c.what << ": the file was replaced";
  }

  // A link in the key file's place is not followed.
  const fs::path data = test::fresh_dir("data");
  const fs::path elsewhere = test::fresh_dir("elsewhere") / "key";
  // The link's target holds a well-formed key, so the link alone is the reason for the refusal.
  std::ofstream(elsewhere, std::ios::binary) << kKey;
  fs::create_symlink(elsewhere, data / kKeyFile);
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->available = false;
  auto linked = system_key_item(data, keyring)->read();
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.message().find("is a symbolic link") != std::string::npos) << linked.message();
  EXPECT_TRUE(fs::is_symlink(data / kKeyFile));

  // A key file others may read is narrowed to the user alone.
  const fs::path open_data = test::fresh_dir("data");
  std::ofstream(open_data / kKeyFile, std::ios::binary) << kKey;
  fs::permissions(open_data / kKeyFile, fs::perms(0644));
  // Reading has a side effect here: it returns the key and also tightens the file's mode, which is
  // why the mode is checked after it.
  EXPECT_EQ(**system_key_item(open_data, keyring)->read(), kKey);
  struct stat st {};
  ASSERT_EQ(::stat((open_data / kKeyFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- the commands ---------------------------------------------------------------

TEST(CipherCommands, AnswerTheirRecordsThroughTheDispatcher) {
  App& app = test::headless_app();
  auto key = test::invoke(app, "app_encryption_key", R"({"legacyKey": null})");
  ASSERT_TRUE(key.ok) << key.value.dump();
  // Leaving out legacyKey means the same as null, and the second call must return the key of the
  // first.
  EXPECT_EQ(test::invoke(app, "app_encryption_key", "{}").value, key.value);
  // Passes when there is no database file; when there is one, the key's text must not be in it.
  EXPECT_FALSE(fs::exists(*paths::data_dir() / "fennowick.db") &&
               read_file(*paths::data_dir() / "fennowick.db").find(key.value.get<std::string>()) != std::string::npos);

  const std::string k = key.value.get<std::string>();
  auto sealed = test::invoke(app, "encrypt_text", R"({"plaintext": "hi", "keyBase64": ")" + k + R"("})");
  ASSERT_TRUE(sealed.ok);
  ASSERT_EQ(sealed.value["success"], true);
  EXPECT_EQ(sealed.value["error"], nullptr);
  // The order of the fields is checked too: sorted by name, "data" would come first.
  EXPECT_EQ(sealed.value.begin().key(), "success");
  const std::string c = sealed.value["data"]["ciphertext"], n = sealed.value["data"]["nonce"];

  // The sealed data may come as an object or as an array of ciphertext and nonce, and unknown
  // fields are ignored. A missing, repeated or wrongly typed field makes the command itself fail
  // with a message.
  struct Case {
    std::string data;
    bool ok;
    std::string message;
  } cases[] = {
      {R"({"ciphertext": ")" + c + R"(", "nonce": ")" + n + R"("})", true, ""},
      {R"([")" + c + R"(", ")" + n + R"("])", true, ""},
      {R"({"ciphertext": ")" + c + R"(", "nonce": ")" + n + R"(", "extra": 1})", true, ""},
      {R"({"ciphertext": ")" + c + R"("})", false, "missing field `nonce`"},
      {R"({"ciphertext": ")" + c + R"(", "nonce": ")" + n + R"(", "nonce": "x"})", false, "duplicate field `nonce`"},
      {R"({"ciphertext": 5, "nonce": ")" + n + R"("})", false, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& cs : cases) {
    auto out =
        test::invoke(app, "decrypt_text", R"({"encryptedData": )" + cs.data + R"(, "keyBase64": ")" + k + R"("})");
    EXPECT_EQ(out.ok, cs.ok) << cs.data << " " << out.value.dump();
    if (cs.ok) {
      EXPECT_EQ(out.value, Json::parse(R"({"success": true, "plaintext": "hi", "error": null})"));
    } else {
      EXPECT_NE(out.value.get<std::string>().find(cs.message), std::string::npos) << out.value.dump();
    }
  }
  // A fault in the key, unlike one in the shape of the arguments, is answered inside the record,
  // with success false and a null plaintext. The three characters "abc" lack their padding, so the
  // format check stops them before the length check.
  auto wrong =
      test::invoke(app, "decrypt_text", R"({"encryptedData": [")" + c + R"(", ")" + n + R"("], "keyBase64": "abc"})");
  EXPECT_EQ(wrong.value["success"], false);
  EXPECT_EQ(wrong.value["plaintext"], nullptr);
  EXPECT_TRUE(wrong.value["error"].get<std::string>().starts_with("Invalid key format: "));
  EXPECT_EQ(test::invoke(app, "verify_encryption_key", R"({"keyBase64": ")" + k + R"("})").value, true);
  EXPECT_EQ(test::invoke(app, "generate_encryption_key").value.get<std::string>().size(), 44u);
}

}  // namespace
}  // namespace fw::vault
