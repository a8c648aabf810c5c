// OpenCL through OpenCV's OpenCL layer: whether it is there, its devices and whether the library
// uses it.
#pragma once

#include <string>
#include <vector>

struct GraventaOpenclDevice {
  std::string name;  // shown to the user
  std::string id;    // stored in the settings; "platform/device"
};

bool tarsk_has_opencl();
std::vector<GraventaOpenclDevice> tarsk_opencl_enum_device();
bool tarsk_use_opencl();
// Turns the library's use of OpenCL on or off; with a device id, makes that device current
// when it exists. False when OpenCL is not there.
bool tarsk_set_opencl(bool on, const std::string& deviceId);
