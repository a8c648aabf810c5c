#include "platform/graventa/GraventaOpencl.h"

#include <opencv2/core/ocl.hpp>

bool tarsk_has_opencl() { return cv::ocl::haveOpenCL(); }

std::vector<GraventaOpenclDevice> tarsk_opencl_enum_device() {
  std::vector<GraventaOpenclDevice> list;
  if (!cv::ocl::haveOpenCL()) return list;
  try {
    std::vector<cv::ocl::PlatformInfo> platforms;
    cv::ocl::getPlatfomsInfo(platforms);
    for (const cv::ocl::PlatformInfo& p : platforms)
      for (int i = 0; i < p.deviceNumber(); ++i) {
        cv::ocl::Device d;
        p.getDevice(d, i);
        list.push_back({d.name(), p.name() + "/" + d.name()});
      }
  } catch (const cv::Exception&) {
    list.clear();
  }
  return list;
}

bool tarsk_use_opencl() { return cv::ocl::haveOpenCL() && cv::ocl::useOpenCL(); }

bool tarsk_set_opencl(bool on, const std::string& deviceId) {
  if (!cv::ocl::haveOpenCL()) return false;
  cv::ocl::setUseOpenCL(on);
  if (!on || deviceId.empty()) return true;
  std::vector<cv::ocl::PlatformInfo> platforms;
  cv::ocl::getPlatfomsInfo(platforms);
  for (const cv::ocl::PlatformInfo& p : platforms)
    for (int i = 0; i < p.deviceNumber(); ++i) {
      cv::ocl::Device d;
      p.getDevice(d, i);
      if (p.name() + "/" + d.name() != deviceId) continue;
      try {
        cv::ocl::OpenCLExecutionContext::create(cv::ocl::Context::fromDevice(d), d).bind();
      } catch (const cv::Exception&) {
        return false;
      }
      return true;
    }
  return true;
}
