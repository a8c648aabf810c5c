/*
 * Checks the typed reads of a camera configuration that draws on a property tree and on registry
 * values under one key. The fixture gives each test a new tree and a registry whose user file lies
 * in a fresh temporary directory, so a read finds just what the test stored. The cases cover
 * limits, defaults, malformed text and which source wins.
 */
#include "sdk/pipeline/ConfigReads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"

namespace {

namespace fs = std::filesystem;

class ConfigReads : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/plcfg.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    cfg.tree = std::make_unique<boost::property_tree::ptree>();
    cfg.regkey = "Software\\Test\\Cam";
    reg::Registry::Sdk().CreateKey(reg::Scope::User, *cfg.regkey);
  }
  void TearDown() override {
    reg::Registry::ResetSdk();
    fs::remove_all(dir);
  }
  void Tree(const std::string& k, const std::string& v) { cfg.tree->put(k, v); }
  void Dword(const std::string& k, uint32_t v) {
    reg::Registry::Sdk().Set(reg::Scope::User, *cfg.regkey, k, reg::Value::Dword(v));
  }
  fs::path dir;
  CameraConfig cfg{nullptr};
};

TEST_F(ConfigReads, IntRange) {
  Tree("WBGainR", "200");
  EXPECT_EQ(cfg.GetIntRange("WBGainR", 0, -127, 127), 127);
  EXPECT_EQ(cfg.Text("WBGainR"), "200");  // nothing written back
  // -300 is stored as its unsigned 32-bit pattern, read back as signed and limited to -127. Here
  // the limited number does replace the stored one.
  Dword("WBGainG", uint32_t(-300));
  EXPECT_EQ(cfg.GetIntRange("WBGainG", 0, -127, 127), -127);
  EXPECT_EQ(cfg.Text("WBGainG"), "-127");
  // A default is returned as given, even outside the limits.
  EXPECT_EQ(cfg.GetIntRange("Nothing", 500, -127, 127), 500);
  Tree("Spaced", " 42 ");
  EXPECT_EQ(cfg.GetIntRange("Spaced", 0, -1000, 1000), 42);
  Tree("Lettered", "42x");
  EXPECT_EQ(cfg.GetIntRange("Lettered", 7, -1000, 1000), 7);
}

TEST_F(ConfigReads, Byte) {
  Tree("StillDemosaic", "3");
  EXPECT_EQ(PlConfigGetByte(cfg, "StillDemosaic"), 3);
  Tree("VideoDemosaic", "300");
  // The registry wins over the tree's 300, and the low byte is kept: 258 - 256 = 2, where 300
  // would give 44.
  Dword("VideoDemosaic", 258);
  EXPECT_EQ(PlConfigGetByte(cfg, "VideoDemosaic"), 2);
  EXPECT_EQ(cfg.Text("VideoDemosaic"), "2");
  EXPECT_EQ(PlConfigGetByte(cfg, "Missing"), 0);
}

TEST_F(ConfigReads, UIntAndPseudoEnable) {
  Tree("AERectLeft", "-5");
  EXPECT_EQ(PlConfigGetUInt(cfg, "AERectLeft", 4000000), 0);
  Tree("AERectTop", "20000000");
  EXPECT_EQ(PlConfigGetUInt(cfg, "AERectTop", 4000000), 10000000);
  EXPECT_EQ(PlConfigGetUInt(cfg, "AERectRight", 6000000), 6000000);
  EXPECT_EQ(PlConfigGetPseudoEnable(cfg), 0);
  Tree("PseudoEnable", "30");
  EXPECT_EQ(PlConfigGetPseudoEnable(cfg), 26);
  Tree("PseudoEnable", "-7");
  EXPECT_EQ(PlConfigGetPseudoEnable(cfg), -1);
}

TEST_F(ConfigReads, NoTreeGivesDefaults) {
  // Without a tree the registry's 50 is not used either.
  Dword("Contrast", 50);
  cfg.tree.reset();
  EXPECT_EQ(cfg.GetIntRange("Contrast", 9, -255, 255), 9);
  EXPECT_EQ(PlConfigGetByte(cfg, "Contrast"), 0);
}

}  // namespace
