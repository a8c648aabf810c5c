#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

// The built library, loaded the way a camera host loads it.
TEST(SharedLibrary, ExportsOnlyItsInterfaceAndIdentifiesItself) {
  void* h = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto prefix = reinterpret_cast<const char* (*)()>(dlsym(h, "DllPrefix"));
  auto version = reinterpret_cast<const char* (*)()>(dlsym(h, "DllVersion"));
  ASSERT_TRUE(prefix && version);
  EXPECT_STREQ(prefix(), "Nembra");
  EXPECT_STREQ(version(), "31.20417.20261130");
  auto enumV2 = reinterpret_cast<unsigned (*)(void*)>(dlsym(h, "Nembra_EnumV2"));
  ASSERT_NE(enumV2, nullptr);
  EXPECT_EQ(enumV2(nullptr), 0u);
  // Internal symbols stay hidden.
  EXPECT_EQ(dlsym(h, "_Z14LibraryStartupv"), nullptr);
  dlclose(h);
}
