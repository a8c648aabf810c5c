// The udev rules that ship with the SDK grant access to the vendor ids the SDK looks for.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk/usb/ModelTable.h"

TEST(UsbRules, CoverTheSdksVendorAndTheBootloader) {
  std::ifstream f(std::string(NEMBRA_SOURCE_DIR) + "/sdk/usb/70-nembra.rules");
  ASSERT_TRUE(f.good());
  std::stringstream text;
  text << f.rdbuf();
  char vendor[64], boot[96];
  std::snprintf(vendor, sizeof vendor, "ATTRS{idVendor}==\"%04x\", MODE", kMakerUsbVendorId);
  std::snprintf(boot, sizeof boot, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"", kCypressVendorId,
                kCypressUpdaterProductId);
  EXPECT_NE(text.str().find(vendor), std::string::npos);
  EXPECT_NE(text.str().find(boot), std::string::npos);
}
