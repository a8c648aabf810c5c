/*
 * Builds the record of a probed camera: it chooses the model record from the description, fills
 * the device-list entry and can write the connection configuration back to its default.
 * CtiModule::getxml, also here, fetches a port's description text by asking the producer for its
 * URL and then reading either device memory or a file, with zipped data unpacked. Failures are not
 * thrown by this code's own checks: getxml logs failed producer calls and returns an empty text.
 */
#include "sdk/genicam/CtiCam.h"

#include <cstring>

#include "platform/win/Utf.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/TextField.h"
#include "sdk/genicam/Unzip.h"
#include "sdk/usb/ModelTable.h"

namespace cti {

using genicam::TLCamXml;
using genicam::TLXml;

const DeviceModel* ModelForDescription(const TLCamXml& xml) {
  ModelTable& table = ModelTable::Instance();
  if (const DeviceModel* m = table.FindRegisteredByClass(xml.modelName.c_str())) return m;
  // Cameras of one class may differ in model and sensor: the table hands back a record made
  // earlier only for the same class, model name and sensor size.
  return table.AddRuntimeRecord(xml.model(), xml.WideFormats());
}

CtiCam::CtiCam(std::shared_ptr<CtiModule> mod, std::shared_ptr<CtiInterface> ifc, std::string deviceId,
               std::shared_ptr<TLCamXml> rem, std::shared_ptr<TLXml> dm)
    : CtiCamBase(std::move(deviceId), std::move(ifc)),
      module(std::move(mod)),
      remote(std::move(rem)),
      deviceModule(std::move(dm)) {
  if (LogDebugOn()) LogPrint("%s: id = %s", "CtiCam", id.c_str());
  genicam::CopyToField(entry.id, 64, win::Utf8ToUtf16(id));
  // Reads the member, as the parameter rem has been moved from. The description must not be null.
  model = ModelForDescription(*remote);
  entry.model = model;
  // Without a model the display name stays empty, since the entry starts zeroed.
  if (model) genicam::CopyToField(entry.displayname, 64, model->name ? model->name : u"");
}

CtiCam::~CtiCam() {
  if (LogDebugOn()) LogPrint("%s: id = %s", "~CtiCam", id.c_str());
}

void CtiCam::ConnectionConfig(void* handle) const {
  const genicam::FeatureNode* n = remote->Find("ConnectionConfig");
  // A feature with fewer than two entries offers no other value to switch to, so the device is
  // left alone.
  if (!n || n->EntryCount() < 2) return;
  const genicam::PortAccess read = module->ReadPort(handle);
  uint32_t v = 0, d = 0;
  // Both the current value and the default must be readable; if either read fails, nothing is
  // written.
  if (FAILED(genicam::TLReadIntegral(read, remote.get(), "ConnectionConfig", &v))) return;
  if (FAILED(genicam::TLReadIntegral(read, remote.get(), "ConnectionConfigDefault", &d))) return;
  if (LogDebugOn()) LogPrint("%s: val = 0x%08x, default = 0x%08x", "ConnectionConfig", v, d);
  // The device is written only on a real difference. The result of that write is logged and not
  // passed on.
  if (v == d) return;
  const HRESULT hr = genicam::WriteIntegral(module->WritePort(handle), *n, d);
  if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "ConnectionConfig", unsigned(hr));
}

std::string CtiModule::getxml(void* port) const {
  char buf[512] = {};
  // In and out: the buffer's capacity going in, the producer's size coming back.
  size_t size = sizeof(buf);
  gentl::INFO_DATATYPE type = gentl::INFO_DATATYPE_STRING;
  const gentl::GC_ERROR st = fn_.GCGetPortURLInfo(port, 0, gentl::URL_INFO_URL, &type, buf, &size);
  if (st < 0) {
    if (LogErrorOn()) LogPrint("%s: GCGetPortURLInfo, err = %d", "getxml", st);
    return {};
  }
  // Ends the text even if the producer filled all 512 bytes without a terminator.
  buf[sizeof(buf) - 1] = 0;
  const std::string url(buf);
  if (LogDebugOn()) LogPrint("%s: %s", "getxml", url.c_str());
  std::string text;
  if (IsLocalUrl(url)) {
    LocalUrl local;
    if (ParseLocalUrl(url, local)) {
      if (LogDebugOn())
        LogPrint("%s: address = 0x%llx, length = %llu", "getxml", static_cast<unsigned long long>(local.address),
                 static_cast<unsigned long long>(local.length));
      // The length comes from the producer: nothing above the description cap is read.
      if (local.length != 0 && local.length <= genicam::kMaxDescriptionBytes) {
        // Allocated only after the length passed the cap, so a wrong length from the producer
        // cannot demand a huge block.
        std::string bytes(size_t(local.length), '\0');
        size_t got = bytes.size();
        const gentl::GC_ERROR rs = fn_.GCReadPort(port, local.address, bytes.data(), &got);
        // GCReadPort puts the count it read into got. A short read is refused whole, as a cut
        // description could not be parsed.
        if (rs < 0 || got != bytes.size()) {
          if (LogErrorOn())
            LogPrint("%s: GCReadPort, err = %d, size = %llu", "getxml", rs, static_cast<unsigned long long>(got));
        } else if (local.file.size() >= 4 && local.file.compare(local.file.size() - 4, 4, ".zip") == 0) {
          // The file name in the URL, not the bytes, decides whether the data is unpacked.
          genicam::unzip(bytes, text);
        } else {
          text = std::move(bytes);
        }
      }
    }
  } else if (url.rfind("file:", 0) == 0) {
    // A URL that is neither local nor starts with "file:" falls through both branches and yields
    // an empty text.
    const std::string path = FileUrlPath(url);
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".zip") == 0)
      genicam::ReadZipFile(path, text);
    else
      genicam::ReadFileToString(path, text);
  }
  if (LogDebugOn()) LogPrint("%s: %u", "getxml", unsigned(text.size()));
  return text;
}

}  // namespace cti
