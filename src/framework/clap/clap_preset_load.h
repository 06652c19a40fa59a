#pragma once
/* The CLAP preset-load extension (CLAP 1.2, "clap.preset-load/2", earlier
   "clap.preset-load.draft/2" with the same layout), absent from the installed
   headers; declared here from the published standard. */
#include <clap/plugin.h>

static const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_plugin_preset_load {
  /* [main-thread] location_kind and location as the preset-discovery factory
     named them; load_key as its receiver was given it (may be null). */
  bool(CLAP_ABI *from_location)(const clap_plugin_t *plugin, uint32_t location_kind, const char *location,
                                const char *load_key);
} clap_plugin_preset_load_t;

typedef struct clap_host_preset_load {
  /* [main-thread] os_error 0 when the failure is not the system's. */
  void(CLAP_ABI *on_error)(const clap_host_t *host, uint32_t location_kind, const char *location,
                           const char *load_key, int32_t os_error, const char *msg);
  void(CLAP_ABI *loaded)(const clap_host_t *host, uint32_t location_kind, const char *location,
                         const char *load_key);
} clap_host_preset_load_t;

#ifdef __cplusplus
}
#endif
