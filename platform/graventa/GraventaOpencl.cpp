/*
 * Lists OpenCL devices and selects one through the same walk over platforms and devices, so an id
 * handed out by the listing is built exactly as the one it is later compared with. Each entry
 * point asks haveOpenCL first.
 */
#include "platform/graventa/GraventaOpencl.h"

#include <opencv2/core/ocl.hpp>

#include <functional>

namespace {

// Every device of every platform with its id; stops when `visit` answers true.
void ForEachDevice(const std::function<bool(const cv::ocl::PlatformInfo&, const cv::ocl::Device&, const std::string&)>& visit) {
  std::vector<cv::ocl::PlatformInfo> platforms;
  cv::ocl::getPlatfomsInfo(platforms);
  for (const cv::ocl::PlatformInfo& p : platforms)
    for (int i = 0; i < p.deviceNumber(); ++i) {
      cv::ocl::Device d;
      p.getDevice(d, i);
      if (visit(p, d, p.name() + "/" + d.name())) return;
    }
}

}  // namespace

bool tarsk_has_opencl() { return cv::ocl::haveOpenCL(); }

std::vector<GraventaOpenclDevice> tarsk_opencl_enum_device() {
  std::vector<GraventaOpenclDevice> list;
  if (!cv::ocl::haveOpenCL()) return list;
  try {
    ForEachDevice([&](const cv::ocl::PlatformInfo&, const cv::ocl::Device& d, const std::string& id) {
      list.push_back({d.name(), id});
      // False keeps the walk going, so each device is listed.
      return false;
    });
  } catch (const cv::Exception&) {
    // A failure midway yields an empty list, not a partial one.
    list.clear();
  }
  return list;
}

bool tarsk_use_opencl() { return cv::ocl::haveOpenCL() && cv::ocl::useOpenCL(); }

bool tarsk_set_opencl(bool on, const std::string& deviceId) {
  if (!cv::ocl::haveOpenCL()) return false;
  cv::ocl::setUseOpenCL(on);
  // Without an id, the current device stays as it is.
  if (!on || deviceId.empty()) return true;
  bool ok = true;
  try {
    ForEachDevice([&](const cv::ocl::PlatformInfo&, const cv::ocl::Device& d, const std::string& id) {
      // Devices sharing an id cannot be told apart: the first match is bound and ends the walk.
      if (id != deviceId) return false;
      cv::ocl::OpenCLExecutionContext::create(cv::ocl::Context::fromDevice(d), d).bind();
      return true;
    });
  } catch (const cv::Exception&) {
    ok = false;
  }
  return ok;
}
