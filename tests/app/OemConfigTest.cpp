// Vendor files made by the signer tool from a key pair generated for this test run.
#include "TestPaths.h"
#include "app/shell/OemConfig.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Tests share one directory and one key pair, because making a key means starting the signer
// program. The tests go through the real path: the signer writes a file, LoadOemFile reads it back
// with the matching key file.
class OemTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. The directory has to exist before Path is called, so it is
  // created first; the signer then leaves the private key in key.pem and the key for loading in
  // key.oemkey.
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    ASSERT_EQ(QProcess::execute(OEMSIGN_PATH, {"genkey", Path("key.pem"), Path("key.oemkey")}), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Dereferences dir_, so it is valid only between SetUpTestSuite and TearDownTestSuite.
  static QString Path(const QString& name) { return dir_->filePath(name); }

  // Signs XML text with the signer; returns the .exml path.
  static std::filesystem::path Sign(const QByteArray& xml, const QString& name = "test") {
    // Opening for writing truncates, so a second call with the same name replaces the earlier
    // files. A test that needs two signed files side by side has to pass different names.
    QFile f(Path(name + ".xml"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    // The close must come before the signer starts, or the text could still sit in this process's
    // buffer and the signer would read a short file.
    f.close();
    EXPECT_EQ(QProcess::execute(OEMSIGN_PATH, {"sign", Path("key.pem"), Path(name + ".xml"), Path(name + ".exml")}), 0);
    return Path(name + ".exml").toStdString();
  }

  static OemError Load(const std::filesystem::path& file, OemConfig& cfg) {
    return LoadOemFile(file, Path("key.oemkey").toStdString(), cfg);
  }

  // The file is closed, and so flushed, when f leaves scope; callers can load it right after the
  // call.
  static void WriteBytes(const QString& name, const QByteArray& bytes) {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // One block with a hand-made encoded message (no padding added by the library).
  static QByteArray RawBlock(const std::vector<uint8_t>& em) {
    FILE* f = std::fopen(Path("key.pem").toLocal8Bit().constData(), "rb");
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Room for exactly one 128-byte block, the size that the payload arithmetic in the padding
    // test also uses.
    uint8_t out[128];
    size_t len = sizeof out;
    EXPECT_GT(EVP_PKEY_sign_init(ctx), 0);
    // Without padding OpenSSL takes the input as the complete block, so em must be as long as the
    // key's modulus. This is what lets a test choose the fill bytes itself.
    EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 0);
    EXPECT_GT(EVP_PKEY_sign(ctx, out, &len, em.data(), em.size()), 0);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
  }

  // Builds 00 01, then ffCount bytes of FF, a 00 separator and the payload. The length is 3 +
  // ffCount + payload size, and the caller must make that 128: 3 + 8 + 117 does.
  static std::vector<uint8_t> Encoded(int ffCount, const std::string& payload) {
    std::vector<uint8_t> em{0x00, 0x01};
    em.insert(em.end(), static_cast<size_t>(ffCount), 0xFF);
    em.push_back(0x00);
    em.insert(em.end(), payload.begin(), payload.end());
    return em;
  }

  static QTemporaryDir* dir_;
};

QTemporaryDir* OemTest::dir_ = nullptr;

}  // namespace

TEST_F(OemTest, SignedFileGivesEditionIdentityAndLists) {
  // The val texts are UTF-16 code units in hex with the low byte first: 41004200 is 0041 0042,
  // "AB". The French entry has five digits, which is no whole number of units, so that language
  // gets no title.
  const QByteArray xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<quarvel version=\"2\" ascom=\"TRUE\" gige=\"false\" pelupdate=\"https://upd.invalid/m.json\" uvc=\"yes\">"
      "<oem app=\"Scope\" company=\"Acme\" url=\"https://acme.invalid\" kestrix=\"mycam\" harvex=\"other.so.2\""
      " uistyle=\"LunaBlue\" uvcsam=\"1f\" quicksave=\"2\" ver=\"9.1\" nose=\"1\"/>"
      "<title><t lang=\"de\" val=\"41004200\"/><t lang=\"de\" val=\"4300\"/><t lang=\"fr\" val=\"41004\"/></title>"
      "<extra title=\"Tool\" x64=\"/opt/tool\"><c lang=\"en\" val=\"5800\"/><c lang=\"ja\" val=\"4a00\"/></extra>"
      "<extra title=\"\" x64=\"/opt/none\"/>"
      "<camerapane><s e=\"roi\"/><s e=\"ROI\"/><s e=\"voltagebias\"/></camerapane>"
      "<uvc><u pidvid=\"1234\" name=\"Cam\"/></uvc><unit/></quarvel>";
  OemConfig cfg;
  ASSERT_EQ(Load(Sign(xml), cfg), OemError::None);
  EXPECT_TRUE(cfg.astronomy);
  EXPECT_TRUE(cfg.gige);  // "false" cannot switch a flag off
  EXPECT_TRUE(cfg.uvc);
  EXPECT_TRUE(cfg.pelupdate);
  // One attribute does two jobs: an address in pelupdate switches the update on and also becomes
  // the manifest address.
  EXPECT_EQ(cfg.manifestUrl, "https://upd.invalid/m.json");
  EXPECT_EQ(cfg.uiStyle, 3);
  // uvcsam is read as hex, so "1f" gives 31, while quicksave holds a plain number.
  EXPECT_EQ(cfg.uvcSam, 0x1Fu);
  EXPECT_EQ(cfg.quickSave, 2);
  EXPECT_TRUE(cfg.nose);
  EXPECT_EQ(cfg.titles.at("de"), "AB");  // the first entry of a language stands
  EXPECT_EQ(cfg.titles.count("fr"), 0u);
  ASSERT_EQ(cfg.extras.size(), 1u);
  // The title attribute supplies the English caption and wins over the later en entry, whose 5800
  // would read "X". Other languages are still added from their entries.
  EXPECT_EQ(cfg.extras[0].captions.at("en"), "Tool");
  EXPECT_EQ(cfg.extras[0].captions.at("ja"), "J");
  // The two spellings roi and ROI lead to a single 11 in the list, not to two.
  EXPECT_EQ(cfg.hiddenSections, (std::vector<int>{11, 44}));
  EXPECT_TRUE(cfg.uvcNames.empty());  // astronomy edition reads no UVC names
  const Identity id = MakeIdentity(cfg);
  EXPECT_EQ(id.product, "Scope");
  EXPECT_EQ(id.company, "Acme");
  EXPECT_EQ(id.display, "https://acme.invalid");
  // The vendor's ver replaces just the leading 4.12 of the default version; the last two parts
  // stay.
  EXPECT_EQ(id.version, "9.1.20417.20261130");
  // A bare library name gains .so, whereas a name that already has a suffix, such as other.so.2,
  // is kept as written.
  EXPECT_EQ(id.kestrix, "mycam.so");
  EXPECT_EQ(id.harvex, "other.so.2");
}

TEST_F(OemTest, DefaultsWithoutAttributes) {
  OemConfig cfg;
  ASSERT_EQ(Load(Sign("<quarvel version='2'><uvc><u pidvid='0a' name='N'/></uvc></quarvel>"), cfg), OemError::None);
  EXPECT_FALSE(cfg.astronomy);
  EXPECT_TRUE(cfg.gige && cfg.harvex && cfg.uvc);
  EXPECT_FALSE(cfg.rtpOverRtsp || cfg.enumName || cfg.pelupdate);
  // Unlike the astronomy case above, this edition does read the UVC names.
  ASSERT_EQ(cfg.uvcNames.size(), 1u);
  const Identity id = MakeIdentity(cfg);
  EXPECT_EQ(id.product, "Quarvel");
  EXPECT_EQ(id.version, "4.12.20417.20261130");
  EXPECT_EQ(id.kestrix, "libkestrix.so");
  EXPECT_EQ(id.harvex, "libharvex.so");
  // A root without attributes skips the version check.
  OemConfig bare;
  EXPECT_EQ(Load(Sign("<quarvel><oem app='X'/></quarvel>", "bare"), bare), OemError::None);
  EXPECT_EQ(*bare.app, "X");
  OemConfig off;
  // A 0 in front of the address keeps the update off, although an address follows it.
  ASSERT_EQ(Load(Sign("<quarvel version='2' pelupdate='0https://x.invalid'/>", "upd0"), off), OemError::None);
  EXPECT_FALSE(off.pelupdate);
}

TEST_F(OemTest, FileErrorsGiveTheirMessages) {
  OemConfig cfg;
  EXPECT_EQ(Load(Path("absent.exml").toStdString(), cfg), OemError::Missing);
  WriteBytes("empty.exml", {});
  EXPECT_EQ(Load(Path("empty.exml").toStdString(), cfg), OemError::Corrupted);
  // 200 bytes are one block of 128 and 72 bytes over, so the file cannot be a row of whole blocks.
  WriteBytes("200.exml", QByteArray(200, 'x'));
  EXPECT_EQ(Load(Path("200.exml").toStdString(), cfg), OemError::Corrupted);
  WriteBytes("big.exml", QByteArray(1048577, 'x'));
  EXPECT_EQ(Load(Path("big.exml").toStdString(), cfg), OemError::Corrupted);
  // 256 bytes are exactly two blocks, so here the length gives no reason to refuse; the content
  // has to.
  WriteBytes("noise.exml", QByteArray(256, '\x55'));
  EXPECT_EQ(Load(Path("noise.exml").toStdString(), cfg), OemError::Corrupted);
  // Calls LoadOemFile directly because Load always passes the good key file. The signed file
  // itself is fine, so the error can come only from the key.
  EXPECT_EQ(LoadOemFile(Sign("<quarvel version='2'/>"), Path("nokey").toStdString(), cfg), OemError::KeyMissing);
  // A key file that is there but of the wrong size is damaged, not missing.
  WriteBytes("short.oemkey", QByteArray(17, 'k'));
  EXPECT_EQ(LoadOemFile(Sign("<quarvel version='2'/>"), Path("short.oemkey").toStdString(), cfg),
            OemError::KeyCorrupted);
  EXPECT_EQ(OemErrorText(OemError::KeyCorrupted), "The exml key file is corrupted.");
  EXPECT_EQ(OemErrorText(OemError::Corrupted), "The exml file is corrupted.");
}

TEST_F(OemTest, VersionAndSyntaxAreChecked) {
  OemConfig cfg;
  // The version is compared as text: "2.0" is refused although it equals 2 as a number.
  EXPECT_EQ(Load(Sign("<quarvel version=\"2.0\"/>"), cfg), OemError::BadVersion);
  // Once the root has some attribute, a version is required; only a root with none at all gets by
  // without it.
  EXPECT_EQ(Load(Sign("<quarvel ascom=\"1\"/>"), cfg), OemError::BadVersion);
  EXPECT_EQ(Load(Sign("<other version=\"2\"/>"), cfg), OemError::BadSyntax);
  // The signature is good but the XML breaks off, which is reported apart from a damaged file.
  EXPECT_EQ(Load(Sign("<quarvel version=\"2\"><oem"), cfg), OemError::ParseFailed);
}

TEST_F(OemTest, PaddingNeedsEightFillBytes) {
  const std::string eight = "<quarvel version='2'/>";
  // 128 - 3 - 8 = 117 payload bytes fit after eight 0xFF; seven leave room for 118.
  std::string payload(117, ' ');
  // Overwrites the first 22 of 117 spaces, so the length stays 117 and the XML is followed only by
  // blanks, which a parser accepts.
  payload.replace(0, eight.size(), eight);
  QByteArray good = RawBlock(Encoded(8, payload));
  WriteBytes("pad8.exml", good);
  OemConfig cfg;
  EXPECT_EQ(Load(Path("pad8.exml").toStdString(), cfg), OemError::None);
  // One more payload byte makes up for the missing fill byte: 3 + 7 + 118 is again 128. The fill
  // count is then the only reason for the refusal.
  std::string longer = payload + " ";
  WriteBytes("pad7.exml", RawBlock(Encoded(7, longer)));
  EXPECT_EQ(Load(Path("pad7.exml").toStdString(), cfg), OemError::Corrupted);
  // A block type other than 1 is rejected as well.
  std::vector<uint8_t> type2 = Encoded(8, payload);
  type2[1] = 0x02;
  WriteBytes("type2.exml", RawBlock(type2));
  EXPECT_EQ(Load(Path("type2.exml").toStdString(), cfg), OemError::Corrupted);
}

TEST(OemText, HexTextsFlagsAndStyles) {
  EXPECT_EQ(DecodeHexUtf16("4100"), "A");
  EXPECT_EQ(DecodeHexUtf16("41004"), "");
  EXPECT_EQ(DecodeHexUtf16("4g00"), "");
  EXPECT_EQ(DecodeHexUtf16("+100"), "");
  EXPECT_EQ(DecodeHexUtf16(""), "");
  // Eight characters pass a length check, so the comma itself has to be noticed.
  EXPECT_EQ(DecodeHexUtf16("e565,c67"), "");
  EXPECT_EQ(DecodeHexUtf16("e5652c67"), QString::fromUtf8("\u65e5\u672c"));
  EXPECT_TRUE(IsFlagText("TRUE"));
  EXPECT_TRUE(IsFlagText("1"));
  EXPECT_FALSE(IsFlagText("yes"));
  EXPECT_FALSE(IsFlagText("01"));
  EXPECT_EQ(UiStyleFromName("ObsidianBlack"), 4);
  EXPECT_EQ(UiStyleFromName("vs97"), 10);
  EXPECT_EQ(UiStyleFromName("dark"), -1);
  EXPECT_EQ(LibraryFileName("cam"), "cam.so");
  EXPECT_EQ(LibraryFileName("cam.dll"), "cam.dll");
  // Directory parts are dropped before the suffix is added, so a vendor file can name a library
  // but not a place to load it from.
  EXPECT_EQ(LibraryFileName("../../evil/cam"), "cam.so");
}

TEST(OemText, CompanionFileIsLookedForAboveTheProgramFirst) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("bin");
  const std::filesystem::path exe = (dir.path() + "/bin/quarvel").toStdString();
  // Neither file exists yet, so the path beside the program is the fallback, not a sign that
  // something was found.
  EXPECT_EQ(CompanionFile(exe, ".exml"), (dir.path() + "/bin/quarvel.exml").toStdString());
  QFile above(dir.path() + "/quarvel.exml");
  // An empty file is enough, since the lookup asks only whether it exists.
  ASSERT_TRUE(above.open(QIODevice::WriteOnly));
  above.close();
  EXPECT_EQ(CompanionFile(exe, ".exml"), (dir.path() + "/quarvel.exml").toStdString());
}
