/*
 * Turns the header's constants into one WebKit settings object and hands it to both kinds of
 * process: network processes through a process-wide setting, web processes through the context it
 * returns.
 */
#include "memory_pressure.hpp"

#include <memory>

namespace vno::shell {

WebKitWebContext* new_web_context_with_memory_pressure(WebKitWebsiteDataManager* manager) {
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> settings(
      webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), memory_pressure.limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), memory_pressure.conservative);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), memory_pressure.strict);
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), memory_pressure.kill);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), memory_pressure.poll_seconds);
  webkit_website_data_manager_set_memory_pressure_settings(settings.get());
  // The context takes these settings only while it is constructed, hence g_object_new with both
  // properties instead of the constructor that takes just the data manager.
  return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                         "memory-pressure-settings", settings.get(), nullptr));
}

}  // namespace vno::shell
