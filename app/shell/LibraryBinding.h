// The two camera libraries, loaded by absolute path from the program's folder, and the entry
// points the application calls without the capture engine. Every entry point is looked up
// and checked; one the library does not export stays null, and what needs it is unavailable.
#pragma once

#include "app/camera/HarvexEntries.h"
#include "platform/win/WinTypes.h"
#include "sdk/pipeline/AwbOnce.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

struct KestrixApi {
  using Prefix = const char* (*)();
  using DeBayer = HRESULT (*)(uint32_t fourcc, int width, int height, const void* in, void* out, uint8_t inBits,
                              uint8_t outBits);
  using Uart = HRESULT (*)(void* camera, uint8_t* buffer, uint32_t length);
  using PutPrivateFlag = HRESULT (*)(uint32_t value, uint32_t mask);
  using GetPrivateFlag = uint32_t (*)();
  using GetDefAE = HRESULT (*)(uint32_t* exposure, uint16_t* gain);
  using AwbOnce = DllAwbOnceFn;
  using GigeWriteId = HRESULT (*)(const char16_t* id, const char* field, unsigned length, const void* data);
  using GigeReadId = HRESULT (*)(const char16_t* id, const char* field, unsigned length, void* out);
  using LensName = const char* (*)(uint16_t lens);
  using EnumV2 = unsigned (*)(void* list);
  using Open = void* (*)(const char16_t* id);
  using AfStep = int (*)();

  Prefix prefix = nullptr;
  DeBayer deBayerV2 = nullptr;
  Uart writeUart = nullptr;
  Uart readUart = nullptr;
  PutPrivateFlag putPrivateFlag = nullptr;
  GetPrivateFlag getPrivateFlag = nullptr;
  GetDefAE getDefAE = nullptr;
  AwbOnce awbOnce = nullptr;
  GigeWriteId gigeWriteId = nullptr;
  GigeReadId gigeReadId = nullptr;
  LensName lensName = nullptr;
  EnumV2 enumV2 = nullptr;
  Open open = nullptr;
  AfStep afStep = nullptr;
};

class LibraryBinding {
 public:
  // Loads the first library from dir/fileName; false with the error text "%s is missing."
  // (file name) when it cannot be loaded or has no usable prefix.
  bool BindFirst(const std::filesystem::path& dir, const QString& fileName, QString* error);
  bool BindSecond(const std::filesystem::path& dir, const QString& fileName, QString* error);

  const KestrixApi& Kestrix() const { return kestrix_; }
  const HarvexEntries& Harvex() const { return harvex_; }
  const std::string& KestrixPrefix() const { return kestrixPrefix_; }
  const std::string& HarvexPrefix() const { return harvexPrefix_; }
  uint16_t DefaultAeGain() const { return defAeGain_; }
  int AfStep() const { return afStep_; }

 private:
  KestrixApi kestrix_;
  HarvexEntries harvex_;
  std::string kestrixPrefix_, harvexPrefix_;
  uint16_t defAeGain_ = 500;
  int afStep_ = 0;
};

// Opens a library by absolute path; null when it cannot be loaded. The handle is never closed.
void* LoadLibraryAt(const std::filesystem::path& path);
// The library's prefix: DllPrefix present and returning a short printable text; else empty.
std::string ReadPrefix(void* handle);
