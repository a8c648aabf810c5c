// The update check against a loopback HTTPS server with a certificate made for the test, on a
// fake wall clock: record checks, manifest decisions, downloads, resumption and the log tags.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/Md5Digest.h"
#include "app/shell/PelUpdate.h"
#include "platform/registry/Registry.h"
#include "tests/app/LoopbackHttps.h"

namespace {

// Runs the update check from start to finish against a local HTTPS server and judges it by its
// traces: the numeric log tags, the registry record, the download folder and the requests the
// server saw. A test sets the server's answers, then Start initialises the check, hands it the
// address and waits for the worker, so results are read only after it has ended. A finished
// download is recorded in one run and offered in the next. The environment is process-wide, so the
// fixture fills it before each test and resets it afterwards. The last test calls the version,
// pattern and digest helpers directly.
constexpr const char* kVersion = "4.12.20417.20261130";
// The download record (version, md5, setup, time) lives under this user key; the tests take a
// missing key to mean that nothing is recorded.
constexpr const char* kKey = "Software\\Corvessa\\pelupdate\\Quarvel";

// Gives lower-case hex with the high half of each byte first, so 0xAF becomes "af".
std::string Md5Hex(const std::string& bytes) {
  MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, bytes.data(), uint32_t(bytes.size()));
  uint8_t d[16];
  MD5Final(d, &c);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) out += hex[b >> 4], out += hex[b & 15];
  return out;
}

class PelUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir(dir_.path()).mkpath("docs");
    QDir(dir_.path()).mkpath("dl");
    QFile log(dir_.filePath("docs/pelupdate.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    store_ = std::make_unique<reg::Registry>(dir_.filePath("m.ini").toStdString(), dir_.filePath("u.ini").toStdString());
    server_ = std::make_unique<LoopbackHttps>(dir_.filePath("ca.pem"));
    PelUpdateEnv& env = ThePelUpdateEnv();
    // Begins from defaults, so no setting from an earlier test remains.
    env = PelUpdateEnv{};
    env.store = store_.get();
    env.downloadFolder = dir_.filePath("dl").toStdString();
    env.logFolder = dir_.filePath("docs").toStdString();
    // Client and server get the same ca.pem path. The certificate test breaks this pairing on
    // purpose.
    env.caFile = dir_.filePath("ca.pem").toStdString();
    // Reads now_ at each call, so a test can move the clock between two starts. The lambda holds
    // this, which is why TearDown must reset the environment before the fixture goes.
    env.unixNow = [this] { return now_; };
    env.openFile = [this](const QString& p) {
      opened_ << p;
      return true;
    };
  }
  void TearDown() override {
    // The worker has to stop first, since it may still be using the environment, the store and the
    // server.
    ReleaseUpdateCheckState();
    ThePelUpdateEnv() = PelUpdateEnv{};
    server_.reset();
  }
  // One start: init, update with the address, the worker to its end.
  void Start(const QString& address) {
    pelupdate_init(u"Quarvel", kVersion);
    const std::u16string a = address.toStdU16String();
    // A null QString is passed as a null pointer, which is a different case from an empty address.
    pelupdate_update(address.isNull() ? nullptr : a.c_str());
    WaitForUpdateCheck();
  }
  // Takes the number from each line that begins with a bracket: in "(692) ..." the closing bracket
  // is at index 4, so three characters from index 1 give 692. Other lines are skipped, and an
  // unreadable log gives an empty list.
  std::vector<int> Tags() {
    QFile f(dir_.filePath("docs/pelupdate.log"));
    std::vector<int> tags;
    if (!f.open(QIODevice::ReadOnly)) return tags;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith('(')) tags.push_back(line.mid(1, line.indexOf(')') - 1).toInt());
    return tags;
  }
  // The root element describes the whole setup, with the digest of whole_. The children offer
  // smaller setups for particular installed versions.
  std::string Manifest(const std::string& ver, const std::string& children = {}) {
    return "<?xml version=\"1.0\"?><version ver=\"" + ver + "\" md5=\"" + Md5Hex(whole_) +
           "\" setup=\"whole.bin\">" + children + "</version>";
  }
  QString Ready() {
    PelUpdateRecord r;
    pelupdate_query(&r);
    return QString::fromUtf16(r.version);
  }
  // Gives nullopt both for a missing value and for one that is not a string.
  std::optional<std::string> Value(const char* name) {
    auto v = store_->Get(reg::Scope::User, kKey, name);
    return v ? v->AsString() : std::nullopt;
  }
  // Plants a record as if an earlier run had finished a download, so that record checks can be
  // tested without a transfer.
  void WriteRecord(const std::string& version, const std::string& setup, const std::string& md5, uint32_t time) {
    store_->SetValues(reg::Scope::User, kKey,
                      {{"version", reg::Value::String(version)}, {"md5", reg::Value::String(md5)},
                       {"setup", reg::Value::String(setup)}, {"time", reg::Value::Dword(time)}});
  }
  QString DlFile(const char* name) const { return dir_.filePath(QString("dl/") + name); }

  QTemporaryDir dir_;
  std::unique_ptr<reg::Registry> store_;
  std::unique_ptr<LoopbackHttps> server_;
  // Fits the record's 32-bit time value, whose maximum is 4294967295, so the casts lose nothing.
  int64_t now_ = 1'800'000'000;
  QStringList opened_;
  // 100003 and 5000 bytes with different contents, so the two setups cannot be mistaken for each
  // other by size or digest.
  std::string whole_ = std::string(100000, 'W') + "end", update_ = std::string(5000, 'U');
};

TEST_F(PelUpdateTest, SwitchedOffOrWithoutSlashNothingIsFetched) {
  // The leading 0 in front of an otherwise usable address switches the check off.
  Start("0https://127.0.0.1/m.xml");
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657}));
  Start(QString());
  // The list has not grown, so each start begins the log anew and Tags() describes the latest run
  // only.
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657}));
  Start("manifest.xml");
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390}));
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(store_->KeyExists(reg::Scope::User, kKey));
}

TEST_F(PelUpdateTest, SameVersionNeedsNothingAndAShortBodyIsAFailedFetch) {
  server_->Set("/m.xml", {Manifest(kVersion)});
  Start(server_->Url("/m.xml"));
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390, 75, 473}));

  // The announced length is ten bytes more than the body, so the transfer ends short although the
  // XML itself is complete.
  server_->Set("/short.xml", {Manifest("4.13"), true, Manifest("4.13").size() + 10});
  Start(server_->Url("/short.xml"));
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390, 78, 404}));
}

TEST_F(PelUpdateTest, UntrustedCertificateFailsTheFetch) {
  // No such file is ever created. The manifest is good, so only the certificate check can make
  // this fetch fail.
  ThePelUpdateEnv().caFile = dir_.filePath("nothing.pem").toStdString();
  server_->Set("/m.xml", {Manifest("4.13")});
  Start(server_->Url("/m.xml"));
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390, 78, 404}));
}

TEST_F(PelUpdateTest, MatchingChildIsTheUpdateSetupAndTheDownloadIsReadyAtTheNextStart) {
  // The running version 4.12.20417.20261130 fits 4.12.* but not 4.11.*. The comment and the
  // unsuitable child come first, so both must be passed over.
  const std::string child = "<u ver=\"4.12.*\" md5=\"" + Md5Hex(update_) + "\" setup=\"upd.bin\"/>";
  server_->Set("/d/m.xml", {Manifest("4.13.1", "<!-- note --><o ver=\"4.11.*\" md5=\"" + Md5Hex(update_) +
                                                   "\" setup=\"old.bin\"/>" + child)});
  // The manifest names just "upd.bin", which has to be resolved against the manifest's own folder,
  // /d/.
  server_->Set("/d/upd.bin", {update_});
  Start(server_->Url("/d/m.xml"));
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390, 75, 549, 151, 324}));
  // The version comes from the root element, while setup and md5 come from the matching child.
  EXPECT_EQ(Value("version"), "4.13.1");
  EXPECT_EQ(Value("setup"), "upd.bin");
  EXPECT_EQ(Value("md5"), Md5Hex(update_));
  EXPECT_EQ(store_->Get(reg::Scope::User, kKey, "time")->AsDword(), uint32_t(now_));
  EXPECT_TRUE(Ready().isEmpty());  // no upgrade button in this run

  // One hour later is well inside the record's lifetime of 201600 seconds, or 56 hours.
  now_ += 3600;
  Start(server_->Url("/d/m.xml"));
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 581, 619, 390, 75, 527}));
  EXPECT_EQ(Ready(), "4.13.1");
  pelupdate_execute();
  EXPECT_EQ(opened_, QStringList{DlFile("upd.bin")});
  // Running the setup also removes the record, so the same download is not offered again.
  EXPECT_FALSE(store_->KeyExists(reg::Scope::User, kKey));
}

TEST_F(PelUpdateTest, NoMatchingChildFetchesTheWholeSetup) {
  server_->Set("/m.xml", {Manifest("4.13", "<o ver=\"4.11.*\" md5=\"" + Md5Hex(update_) + "\" setup=\"old.bin\"/>")});
  server_->Set("/whole.bin", {whole_});
  Start(server_->Url("/m.xml"));
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390, 75, 544, 151, 324}));
  QFile f(DlFile("whole.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), whole_);
}

TEST_F(PelUpdateTest, SetupNamesLeavingTheFolderAreRefused) {
  for (const char* name : {"../evil.bin", "/tmp/evil.bin", "sub/evil.bin"}) {
    std::string m = "<version ver=\"4.13\" md5=\"" + Md5Hex(whole_) + "\" setup=\"" + name + "\"/>";
    server_->Set("/m.xml", {m});
    // The file is served too, so a refusal cannot be confused with a failed download.
    server_->Set("/" + std::string(name), {whole_});
    Start(server_->Url("/m.xml"));
    // An accepted whole setup goes on from 544 to 151 and 324; here the run must stop at 544.
    EXPECT_EQ(Tags().back(), 544) << name;
    EXPECT_FALSE(store_->KeyExists(reg::Scope::User, kKey)) << name;
  }
  EXPECT_EQ(server_->Requests().size(), 3u);  // the manifests only
}

TEST_F(PelUpdateTest, ExitAbortsATransferUnderWayAndWaitsForTheWorker) {
  // The server sends part of the manifest and keeps the line open.
  server_->Set("/m.xml", {Manifest("4.13"), true, 1 << 20, true});
  // Start() is not used because it waits for the worker, and this transfer does not end by itself.
  pelupdate_init(u"Quarvel", kVersion);
  const std::u16string a = server_->Url("/m.xml").toStdU16String();
  pelupdate_update(a.c_str());
  // Polls for at most 2000 * 5 ms = 10 seconds until the request arrives, so the release meets a
  // transfer under way and not a worker that has yet to connect.
  for (int i = 0; i < 2000 && server_->Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->Requests().size(), 1u);
  ReleaseUpdateCheckState();  // returns once the worker has given up the transfer
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 390, 78, 404}));
}

TEST_F(PelUpdateTest, ExpiredAndDamagedRecordsAreCleared) {
  QFile f(DlFile("whole.bin"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(whole_.data(), qint64(whole_.size()));
  f.close();
  // One second past the limit, with a good file and digest, so age alone must invalidate the
  // record.
  WriteRecord("4.13", "whole.bin", Md5Hex(whole_), uint32_t(now_ - 201601));
  // An address without a slash lets the record checks run but stops before any fetch.
  Start("nomanifest");
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 606, 390}));
  EXPECT_FALSE(store_->KeyExists(reg::Scope::User, kKey));
  // Expiry removes the record but leaves the file in place, unlike the digest mismatch below,
  // which removes both.
  EXPECT_TRUE(f.exists());

  // Exactly at the limit, and in the future, the record is valid.
  for (int64_t t : {now_ - 201600, now_ + 5000}) {
    WriteRecord("4.13", "whole.bin", Md5Hex(whole_), uint32_t(t));
    Start("nomanifest");
    EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 581, 619, 390})) << t;
  }

  // The time is current and the file unchanged, so only the digest can fail.
  WriteRecord("4.13", "whole.bin", Md5Hex(whole_ + "x"), uint32_t(now_));
  Start("nomanifest");
  EXPECT_EQ(Tags(), (std::vector<int>{692, 657, 581, 593, 606, 390}));
  EXPECT_FALSE(f.exists());
  EXPECT_FALSE(store_->KeyExists(reg::Scope::User, kKey));
}

TEST_F(PelUpdateTest, PartialDownloadsResumeOrStartAnew) {
  server_->Set("/m.xml", {Manifest("4.13")});
  for (bool ranges : {true, false}) {
    SCOPED_TRACE(ranges);
    // Without this the record from the first pass would still be there for the second.
    store_->DeleteKey(reg::Scope::User, kKey);
    QFile part(DlFile("whole.bin"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Leaves the first 40000 of 100003 bytes, as an interrupted download would.
    part.write(whole_.data(), 40000);
    part.close();
    server_->Set("/whole.bin", {whole_, ranges});
    const size_t before = server_->Requests().size();
    Start(server_->Url("/m.xml"));
    EXPECT_EQ(Tags().back(), 324);
    const auto requests = server_->Requests();
    ASSERT_GT(requests.size(), before + 1);
    // The request at index before is the manifest and the next one is the setup. The client asks
    // to resume at 40000 in both passes; when the server ignores ranges and sends everything, the
    // partial data must be replaced and not appended to.
    EXPECT_EQ(requests[before + 1].rangeFrom, 40000);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_EQ(part.readAll().toStdString(), whole_);
    part.close();
  }
}

TEST(PelUpdateRules, VersionsPatternsAndDigests) {
  struct Older {
    const char *a, *b;
    // Parts compare as numbers, so 1.9 is older than 1.10. When all shared parts are equal the
    // shorter version is older, as with 1.2 and 1.2.0. An empty part does not rank above 0, so
    // 1..2 is older than 1.0.3.
    bool older;
  } order[] = {{"1.2", "1.2.0", true}, {"1.2.0", "1.2", false}, {"1.2", "1.2", false}, {"1.10", "1.9", false},
               {"1.9", "1.10", true},  {"1..2", "1.0.3", true}, {"4.12.20417.20261130", "4.12.20500", true}};
  for (const Older& c : order) EXPECT_EQ(VersionOlder(c.a, c.b), c.older) << c.a << " " << c.b;
  struct Pattern {
    const char *p, *v;
    // A star covers any run of characters, dots included, and a question mark covers one. The
    // pattern must fit the whole version, so plain "4.12" fails.
    bool match;
  } patterns[] = {{"4.12.*", kVersion, true},         {"4.11.*", kVersion, false}, {"*", kVersion, true},
                  {"4.1?.*", kVersion, true},          {"4.12", kVersion, false},   {"*.20261130", kVersion, true},
                  {"4.12.20417.2026113?", kVersion, true}, {"4.12.*.x", kVersion, false}};
  for (const Pattern& c : patterns) EXPECT_EQ(VersionPatternMatches(c.p, c.v), c.match) << c.p;
  uint8_t d[16];
  EXPECT_TRUE(ParseDigestText("00FFaa11223344556677889900aabbcc", d));
  EXPECT_EQ(d[1], 0xFF);
  EXPECT_EQ(d[2], 0xAA);
  // Still 32 characters long, but one is a space, so the length alone is not enough; the next text
  // has too few digits.
  EXPECT_FALSE(ParseDigestText("00FFaa1122334455667788990 aabbcc", d));
  EXPECT_FALSE(ParseDigestText("00ff", d));
}

}  // namespace
