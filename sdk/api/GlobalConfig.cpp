/*
 * Defines the shared settings object and lets tests rebuild it in place, so its address stays the
 * same.
 */
#include "sdk/api/GlobalConfig.h"

#include <memory>

#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"

GlobalSettings g_cfg;

void DllCfg(const boost::property_tree::ptree&) {}

void DllCfgRegistry(const reg::Registry*, std::string_view) {}

void GlobalConfigResetForTest() {
  std::destroy_at(&g_cfg);
  std::construct_at(&g_cfg);
}
